#pragma once
// The hover-reset protocol between command buttons and the window that holds them (WM_CMDBTN_RESET):
// a button asks its parent to reset a button by id; the parent passes the request on to its child with
// that id. Sent with QCoreApplication::sendEvent, so both legs finish before the sender goes on.

#include <QEvent>

class QWidget;
class CXCmdBtn;

// 0x8002, the application message base plus 2, placed in Qt's user event range.
inline constexpr QEvent::Type WM_CMDBTN_RESET = static_cast<QEvent::Type>(QEvent::User + 0x8002);

class CCmdBtnResetEvent : public QEvent {
public:
    // To a parent: wParam = id of the button to reset, lParam = 1 when another button is being
    // hovered, 0 on leave (parents ignore lParam). To a button: both 0.
    CCmdBtnResetEvent(int wParam, int lParam) : QEvent(WM_CMDBTN_RESET), m_wParam(wParam), m_lParam(lParam) {}

    int wParam() const { return m_wParam; }
    int lParam() const { return m_lParam; }

private:
    int m_wParam;
    int m_lParam;
};

// The direct child command button of `host` whose control id is `controlId`, or nullptr.
CXCmdBtn* findCommandButton(const QWidget* host, int controlId);

// For hosts of command buttons, called first in their event() override: when `event` is a reset
// request, sends the reset (0, 0) to the child button it names (a request naming no child is ignored),
// accepts the event and returns true. Returns false for every other event.
bool forwardCmdBtnReset(QWidget* host, QEvent* event);
