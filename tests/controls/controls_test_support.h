#pragma once
// Shared by the control tests: the suite registry of the test main and a host window that forwards
// command-button resets and records the commands its controls send.

#include "controls/cmd_btn_reset.h"
#include "controls/command_target.h"

#include <QList>
#include <QObject>
#include <QWidget>
#include <functional>
#include <memory>

using SuiteFactory = std::function<std::unique_ptr<QObject>()>;

// Registers a suite under its class name for controls_test_main.cpp.
bool registerControlsSuite(const char* name, SuiteFactory factory);

#define CONTROLS_TEST_SUITE(Class)                                                                   \
    namespace {                                                                                      \
    const bool registered##Class = registerControlsSuite(#Class, [] { return std::make_unique<Class>(); }); \
    }

class TestHost : public QWidget, public CCommandTarget {
public:
    explicit TestHost(bool forwardResets = true) : m_forwardResets(forwardResets) { resize(600, 300); }

    void onCommand(int commandId) override
    {
        commands.append(commandId);
        if (onCommandHook) {
            onCommandHook(commandId);
        }
    }

    QList<int> commands;
    QList<int> resetRequests;  // wParam of every reset request that reached this host
    std::function<void(int)> onCommandHook;

protected:
    bool event(QEvent* event) override
    {
        if (event->type() == WM_CMDBTN_RESET) {
            resetRequests.append(static_cast<CCmdBtnResetEvent*>(event)->wParam());
            if (!m_forwardResets) {
                return true;
            }
        }
        return forwardCmdBtnReset(this, event) || QWidget::event(event);
    }

private:
    bool m_forwardResets;
};
