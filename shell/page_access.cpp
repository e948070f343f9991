#include "shell/page_access.h"

#include "controls/command_target.h"
#include "controls/hyper_link.h"
#include "controls/xcmd_btn.h"
#include "controls/xlist_ctrl.h"
#include "shell/app_paths.h"
#include "shell/main_frame.h"
#include "shell/page_drop.h"
#include "shell/page_layout.h"
#include "shell/select_page.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>

#include <initializer_list>
#include <optional>

namespace {

constexpr int kIdCancel = 371;

// Names for screen readers of the buttons whose face is only an image, by control id. The logo's id
// also serves the Tips dialog's icon; 1 and 2 are the About dialog's OK and close buttons.
struct ImageButtonName {
    int controlId;
    const char* textKey;
};
constexpr ImageButtonName kImageButtonNames[] = {
    {120, "IDS_ACC_BACK"}, {146, "IDS_ACC_NEXT"}, {350, "IDS_ACC_SOCIAL"}, {365, "IDS_ACC_LOGO"}, {1047, "IDS_ACC_CLOSE"},
    {2, "IDS_ACC_CLOSE"}, {1, "IDS_ACC_OK"},
};

// The command a page starts with under the keyboard, by priority: Browse on the select and save pages
// (nothing is chosen yet), Next on the preview, Cancel while a run goes on.
constexpr int kFirstCommands[] = {367, 146, kIdCancel};

// The dotted frame drawn over the control that has the keyboard focus: the command buttons and links
// draw their own faces and no focus of their own. A child of the focused control, so it moves, hides
// and goes with it; it takes no input.
class FocusFrame : public QWidget {
public:
    explicit FocusFrame(QWidget* control) : QWidget(control)
    {
        setObjectName(QStringLiteral("focusFrame"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        setGeometry(control->rect());
        show();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        QRect frame = rect().adjusted(0, 0, -1, -1);
        // White under black dots: visible on the dark bands and on the light faces alike.
        painter.setPen(QPen(Qt::white, 1));
        painter.drawRect(frame);
        painter.setPen(QPen(Qt::black, 1, Qt::DotLine));
        painter.drawRect(frame);
    }
};

bool isCommandControl(QObject* object)
{
    return qobject_cast<CXCmdBtn*>(object) || qobject_cast<CHyperLink*>(object);
}

// The language file an image button's name was read from: it is read again only after a switch,
// not at every paint.
constexpr char kNamedFromProperty[] = "zolvexNamedFrom";

// Empty optional: the name the button has is still right.
std::optional<QString> accessibleNameOf(CXCmdBtn& button)
{
    if (!button.m_strCaption.isEmpty())
        return button.m_strCaption;
    const QString languageFile = QString::fromStdString(appPaths.languageFile);
    if (button.property(kNamedFromProperty).toString() == languageFile)
        return std::nullopt;
    button.setProperty(kNamedFromProperty, languageFile);
    for (const ImageButtonName& name : kImageButtonNames) {
        if (name.controlId == button.controlId())
            return shellText(name.textKey, 1000);
    }
    return QString();
}

class PageAccess : public QObject {
public:
    static constexpr const char* kObjectName = "pageAccess";

    explicit PageAccess(CMainFrame& frame) : QObject(&frame), m_frame(frame)
    {
        setObjectName(QLatin1String(kObjectName));
        qApp->installEventFilter(this);
        connect(&frame, &CMainFrame::pageShown, this, [this](int command) { preparePage(command); });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Paint:
            // Captions change with the language; the name follows at the next paint.
            if (isCommandControl(watched))
                prepareControl(static_cast<QWidget*>(watched));
            break;
        case QEvent::FocusIn:
            if (isCommandControl(watched))
                showFocusFrame(static_cast<QWidget*>(watched), static_cast<QFocusEvent*>(event)->reason());
            break;
        case QEvent::FocusOut:
            if (m_focusFrame && m_focusFrame->parent() == watched)
                delete m_focusFrame.data();
            break;
        case QEvent::KeyPress:
            m_keyboardUsed = true;
            return keyPressed(watched, static_cast<QKeyEvent*>(event));
        default:
            break;
        }
        return false;
    }

private:
    CMainFrame& m_frame;
    QPointer<FocusFrame> m_focusFrame;
    bool m_keyboardUsed = false;  // a key was pressed since the program started

    void preparePage(int command)
    {
        CWizardPage* page = m_frame.currentPage();
        if (!page)
            return;
        for (QWidget* child : page->findChildren<QWidget*>()) {
            if (isCommandControl(child))
                prepareControl(child);
        }
        if (command == kCommandSelectStep) {
            if (auto* select = dynamic_cast<CBaseWndStep*>(page))
                enableArchiveDrops(*select);
        }
        // The keyboard starts on the page's own command, not on whatever had the focus before.
        for (int id : kFirstCommands) {
            auto* button = page->findChild<CXCmdBtn*>(QStringLiteral("button_%1").arg(id));
            if (button && button->isVisibleTo(page) && button->isEnabled()) {
                button->setFocus(Qt::OtherFocusReason);
                return;
            }
        }
    }

    static void prepareControl(QWidget* control)
    {
        if (control->focusPolicy() != Qt::StrongFocus)
            control->setFocusPolicy(Qt::StrongFocus);
        std::optional<QString> name;
        if (auto* button = qobject_cast<CXCmdBtn*>(control)) {
            name = accessibleNameOf(*button);
            if (control->accessibleDescription() != button->m_strDetail)
                control->setAccessibleDescription(button->m_strDetail);
        } else if (auto* link = qobject_cast<CHyperLink*>(control)) {
            name = link->text().trimmed();
        }
        if (name && control->accessibleName() != *name)
            control->setAccessibleName(*name);
    }

    void showFocusFrame(QWidget* control, Qt::FocusReason reason)
    {
        delete m_focusFrame.data();
        // Like the system's focus cues: shown once the keyboard is used, not for a click, and not for
        // the focus a page gives its first command before anyone has touched a key.
        const bool byKey = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason
            || reason == Qt::ShortcutFocusReason;
        if (reason == Qt::MouseFocusReason || (!byKey && !m_keyboardUsed))
            return;
        m_focusFrame = new FocusFrame(control);
    }

    bool keyPressed(QObject* watched, QKeyEvent* key)
    {
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        const bool space = key->key() == Qt::Key_Space;
        if (key->modifiers() & ~Qt::KeypadModifier)
            return false;
        if (auto* button = qobject_cast<CXCmdBtn*>(watched); button && enter) {
            // Space is the button's own; Enter presses it as well, as a dialog's buttons do.
            if (button->isEnabled() && !key->isAutoRepeat())
                button->click();
            return true;
        }
        if (auto* link = qobject_cast<CHyperLink*>(watched); link && (enter || space)) {
            if (link->isEnabled() && link->controlId() != 0 && !key->isAutoRepeat()) {
                const int id = link->controlId();
                emit link->commandIssued(id);
                sendCommandToParent(link, id);
            }
            return true;
        }
        if (auto* list = qobject_cast<CXListCtrl*>(watched); list && enter) {
            // Opens the focused folder row, as a double click does.
            emit list->listDoubleClicked();
            return true;
        }
        if (key->key() == Qt::Key_Escape && watched->isWidgetType()
            && static_cast<QWidget*>(watched)->window() == &m_frame) {
            CWizardPage* page = m_frame.currentPage();
            auto* cancel = page ? page->findChild<CXCmdBtn*>(QStringLiteral("button_%1").arg(kIdCancel)) : nullptr;
            if (cancel && cancel->isVisibleTo(page) && cancel->isEnabled()) {
                cancel->click();
                return true;
            }
        }
        return false;
    }
};

} // namespace

void installPageAccess(CMainFrame& frame)
{
    // Once per frame, however often it is created: a second filter would press every button twice.
    if (frame.findChild<QObject*>(QLatin1String(PageAccess::kObjectName), Qt::FindDirectChildrenOnly))
        return;
    new PageAccess(frame);
}
