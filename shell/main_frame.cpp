#include "shell/main_frame.h"

#include "controls/resource_ids.h"
#include "controls/resource_images.h"
#include "run/run_host.h"
#include "shell/app_paths.h"
#include "shell/page_access.h"
#include "shell/page_drop.h"
#include "shell/page_layout.h"
#include "shell/quendal_app.h"
#include "shell/tips_dlg.h"
#include "shell/wizard_dialogs.h"

#include <QApplication>
#include <QCloseEvent>
#include <QPainter>

#include <map>

namespace {

std::map<int, PageFactory>& pageRegistry()
{
    static std::map<int, PageFactory> registry;
    return registry;
}

constexpr Qt::WindowFlags kFrameFlags = Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
    | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint;

} // namespace

void applyWizardWindowKind(QWidget* window)
{
    window->setProperty("wizardWindowClass", QString::fromLatin1(kWizardWindowClass));
    window->setWindowIcon(loadIconResource(ResourceId::kIconProgram));
}

void registerPage(int command, PageFactory factory)
{
    pageRegistry()[command] = std::move(factory);
}

void clearPageRegistry()
{
    pageRegistry().clear();
}

CMainFrame::CMainFrame(const QString& startupFileName)
    : QWidget(nullptr, kFrameFlags), m_strStartupFileName(startupFileName)
{
    setObjectName(QStringLiteral("mainFrame"));
    setWindowTitle(QStringLiteral("Zelmaro"));
    applyWizardWindowKind(this);
    // A page covers the client area; the frame keeps it at the size every page rectangle fits into.
    setFixedSize(PageLayout::kClientWidth, PageLayout::kClientHeight);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

CMainFrame::~CMainFrame()
{
    destroyTips();
    delete m_pPage;
    m_pPage = nullptr;
}

bool CMainFrame::create()
{
    launchUpdaterSilently();
    installPageAccess(*this);
    std::optional<DroppedSource> source;
    if (!m_strStartupFileName.isEmpty()) {
        // Opened with an archive or a folder of parts, the wizard starts its repair from the select
        // page; with anything else it shows no page.
        source = startupSourceOf(m_strStartupFileName);
        if (!source)
            return true;
    }
    showPage(kCommandSelectStep);
    if (!m_pPage || !m_pPage->isVisibleTo(this))
        return false;
    if (source)
        m_pPage->presetSource(source->path, source->partsFolder);
    return true;
}

void CMainFrame::sendCommand(int command)
{
    switch (command) {
    case kCommandSelectStep:
    case kCommandRepairStep:
    case kCommandPreviewStep:
    case kCommandSaveStep:
        showPage(command);
        break;
    default:
        break;
    }
}

void CMainFrame::showPage(int command)
{
    auto found = pageRegistry().find(command);
    if (found == pageRegistry().end() || !found->second)
        return;
    if (CWizardPage* old = m_pPage) {
        // The sender may be this page, still inside one of its own handlers: it is made inert now and
        // freed by the event loop once those handlers have returned.
        m_pPage = nullptr;
        old->retire();
        old->deleteLater();
    }
    CWizardPage* page = found->second(*this);
    if (!page)
        return;
    m_pPage = page;
    page->hide();
    QPointer<CWizardPage> created(page);
    bool ok = page->create();
    // The creation may itself have asked for another step; that page is the current one then.
    if (!created || m_pPage != page)
        return;
    if (ok) {
        page->setGeometry(rect());
        page->show();
    }
    update();
    emit pageShown(command);
}

void CMainFrame::showTips()
{
    destroyTips();
    m_pTips = new CTipsDlg(this);
    m_pTips->show();
}

void CMainFrame::destroyTips()
{
    delete m_pTips;
    m_pTips = nullptr;
}

void CMainFrame::fixWindowStyle()
{
    if ((windowFlags() & Qt::WindowMaximizeButtonHint) == 0)
        return;
    bool shown = isVisible();
    setWindowFlags(kFrameFlags);
    if (shown)
        show();
}

void CMainFrame::enforceFixedSize()
{
    if (size() != QSize(PageLayout::kClientWidth, PageLayout::kClientHeight))
        setFixedSize(PageLayout::kClientWidth, PageLayout::kClientHeight);
}

void CMainFrame::closeEvent(QCloseEvent* event)
{
    // A worker runs only beside its own page (the repair or the save page), which knows its run.
    if (m_pPage && m_pPage->workerRunning()) {
        wizardDialogs().showMessage(this, shellText("IDS_WORD17", 200), shellText("IDS_INFORMATION", 200),
                                    MessageIcon::Information);
        event->ignore();
        return;
    }
    destroyTips();
    event->accept();
}

void CMainFrame::moveEvent(QMoveEvent* event)
{
    // The Tips dialog is placed by the frame's corner; it does not follow the frame.
    destroyTips();
    QWidget::moveEvent(event);
}

void CMainFrame::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_pPage && !m_pPage->retired())
        m_pPage->setGeometry(rect());
}

void CMainFrame::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintPageBands(painter, rect());
    if (m_pPage)
        return;
    QString text = shellText("IDS_ROUTER1", 100) + QLatin1Char('\n') + shellText("IDS_ROUTER2", 100);
    painter.setFont(QApplication::font());
    // White reads on the blue bands; the two lines start at the top edge, centred horizontally.
    painter.setPen(Qt::white);
    painter.drawText(rect(), Qt::AlignHCenter | Qt::AlignTop, text);
}
