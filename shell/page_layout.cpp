/*
 * Draws the background the wizard pages share and routes their commands. A paint event first has
 * the frame enforce its fixed size, then lays the bands over the whole page, then calls the
 * virtual paintPage on top. Commands pass through onCommand until retire sets the flag that makes
 * it ignore them.
 */
#include "shell/page_layout.h"

#include "controls/cmd_btn_reset.h"
#include "controls/xcmd_btn.h"
#include "shell/app_paths.h"
#include "shell/main_frame.h"

#include <QCloseEvent>
#include <QPainter>

void paintPageBands(QPainter& painter, const QRect& client)
{
    using namespace PageLayout;
    painter.fillRect(QRect(client.left(), client.top(), client.width(), kBandHeight), kBandColour);
    painter.fillRect(QRect(client.left(), client.top() + kBandHeight, client.width(),
                           client.height() - 2 * kBandHeight),
                     kMiddleColour);
    // QRect::bottom() is top + height - 1, hence the + 1: for a client 500 high the band starts at
    // 499 + 1 - 30 = 470, where the middle area (30 + 440) ends.
    painter.fillRect(QRect(client.left(), client.bottom() + 1 - kBandHeight, client.width(), kBandHeight),
                     kBandColour);
}

QFont pageFont()
{
    QFont font(pageFontFamily());
    font.setPointSize(10);
    font.setWeight(QFont::Normal);
    return font;
}

CWizardPage::CWizardPage(CMainFrame& frame, int controlId)
    : QWidget(&frame), m_frame(frame), m_nControlId(controlId), m_common(*this)
{
    setObjectName(QStringLiteral("page_%1").arg(controlId));
    setGeometry(0, 0, PageLayout::kClientWidth, PageLayout::kClientHeight);
    setFont(pageFont());
    setAutoFillBackground(false);
    // The value is static, shared by all buttons, so it is reset here and in the destructor lest a
    // button id from another page linger.
    CXCmdBtn::s_nLastHighlighted = -1;
}

CWizardPage::~CWizardPage()
{
    CXCmdBtn::s_nLastHighlighted = -1;
}

void CWizardPage::retire()
{
    m_bRetired = true;
    hide();
    setEnabled(false);
}

void CWizardPage::onCommand(int commandId)
{
    if (m_bRetired)
        return;
    if (commandId >= kCommandFirstLanguage && commandId <= kCommandLastLanguage) {
        // A language command ends here even when selectLanguage returns false; the texts are then
        // left as they are.
        if (selectLanguage(commandId)) {
            reloadTipForLanguage();
            refreshTexts();
        }
        return;
    }
    if (m_common.handleCommand(commandId))
        return;
    onPageCommand(commandId);
}

void CWizardPage::onPageCommand(int) {}

void CWizardPage::presetSource(const QString&, bool) {}

void CWizardPage::paintPage(QPainter& painter)
{
    using namespace PageLayout;
    painter.fillRect(kHeaderBand, kHeaderColour);
    painter.fillRect(kContentBox, kContentColour);
    QString header = headerText();
    if (header.isEmpty())
        return;
    painter.setFont(pageFont());
    painter.setPen(Qt::black);
    // The text's top edge sits at (70, 80), as a top-left aligned text drawn there; one line, cut at the
    // right end of the header band.
    QRect line(kHeaderTextLeft, kHeaderTextTop, kHeaderBand.right() - kHeaderTextLeft, kHeaderBand.bottom() - kHeaderTextTop);
    painter.drawText(line, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, header);
}

void CWizardPage::fixFrameStyle()
{
    m_frame.fixWindowStyle();
}

bool CWizardPage::event(QEvent* event)
{
    // A forwarded reset request is consumed here and never reaches QWidget.
    if (forwardCmdBtnReset(this, event))
        return true;
    return QWidget::event(event);
}

void CWizardPage::paintEvent(QPaintEvent*)
{
    m_frame.enforceFixedSize();
    QPainter painter(this);
    // The bands must come first, as they cover the full rectangle and would hide whatever
    // paintPage drew.
    paintPageBands(painter, rect());
    paintPage(painter);
}

void CWizardPage::closeEvent(QCloseEvent* event)
{
    // A page never closes itself; only the frame closes.
    event->ignore();
}
