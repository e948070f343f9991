#pragma once
// How a control's click reaches the window that holds it: the ordinary command with the control's id,
// delivered synchronously to the nearest ancestor that implements CCommandTarget (a page or a dialog).
// Controls also emit commandIssued(id) for observers (tests, the gallery); handle commands in
// onCommand only, never in a slot connected to that signal as well.

class QWidget;

class CCommandTarget {
public:
    // Runs on the UI thread while the sending control waits. The handler may replace the page that
    // holds the control (the control is then deleted later, by deleteLater); the control touches
    // nothing of itself after the call unless it is still alive.
    virtual void onCommand(int commandId) = 0;

protected:
    ~CCommandTarget() = default;
};

// The nearest ancestor of `control` (its parent first) that implements CCommandTarget, or nullptr.
CCommandTarget* findCommandTarget(const QWidget* control);

// Sends `commandId` to findCommandTarget(control) and returns after it has been handled. Returns false
// when no ancestor is a command target (nothing is sent). `control` may be gone when this returns.
bool sendCommandToParent(QWidget* control, int commandId);
