/*
 * Climbs the parent chain to the nearest ancestor implementing CCommandTarget and calls its
 * handler directly, so nothing is queued.
 */
#include "controls/command_target.h"

#include <QWidget>

CCommandTarget* findCommandTarget(const QWidget* control)
{
    for (QWidget* ancestor = control ? control->parentWidget() : nullptr; ancestor;
         ancestor = ancestor->parentWidget()) {
        // A cross-cast: QWidget and CCommandTarget are unrelated bases of the same object.
        if (auto* target = dynamic_cast<CCommandTarget*>(ancestor)) {
            return target;
        }
    }
    return nullptr;
}

bool sendCommandToParent(QWidget* control, int commandId)
{
    CCommandTarget* target = findCommandTarget(control);
    if (!target) {
        return false;
    }
    target->onCommand(commandId);
    return true;
}
