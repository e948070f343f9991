/*
 * Holds the worker first and asks second; a No undoes both steps.
 */
#include "run/cancel_question.h"

bool confirmCancel(RunGate& gate, RunHost& host)
{
    if (!gate.halt())
        return false;
    host.stopAnimation();
    MessageSpec question;
    question.textKey = "IDS_WORD16";
    question.captionKey = "IDS_CONFIRM";
    question.captionCapacity = 1000;
    question.icon = MessageIcon::Question;
    if (host.showMessage(question) != MessageAnswer::Yes) {
        // Played while the worker is still held, so a stop it requests after resume() cannot be
        // overridden here.
        host.playAnimation();
        gate.resume();
        return false;
    }
    return true;
}
