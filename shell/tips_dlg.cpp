/*
 * Shows the current tip as a note that closes itself. The constructor does all the set-up through
 * OnInitDialog: placing the note, making its two picture buttons and starting the timer. After
 * that paintEvent draws currentTip afresh at each repaint, and timerEvent counts ticks until the
 * note closes, unless the close button gets there first through onCommand. Size and place are
 * worked out once, from the tip's length at that moment.
 */
#include "shell/tips_dlg.h"

#include "controls/cmd_btn_reset.h"
#include "controls/resource_ids.h"
#include "controls/xcmd_btn.h"
#include "shell/app_paths.h"
#include "shell/common_commands.h"
#include "shell/main_frame.h"

#include <QPainter>
#include <QTimerEvent>

namespace {

constexpr int kCloseId = 1047;
constexpr int kIconId = 365;
constexpr int kWidth = 503;
constexpr int kRightInset = 507;    // left edge = frame's right edge - 507
constexpr int kBottomInset = 35;    // above the frame's bottom band
constexpr int kTickMs = 1000;
constexpr int kTicksShown = 5;
// The dialog template: 243 x 33 dialog units of a 10-point dialog font.
constexpr int kTemplateWidth = 425;
constexpr int kTemplateHeight = 66;
const QColor kNoteColour(249, 251, 147);
const QColor kTextColour(50, 50, 50);

} // namespace

std::optional<QRect> tipsDialogGeometry(const QRect& frameRect, int tipLength)
{
    // Heights for tips in steps of 50 characters; the steps past 200 grow faster for the wider wrap.
    static constexpr int kHeights[] = {40, 60, 80, 100, 140, 160};
    // Keeps the table index within 0 to 5: a tip of 299 characters gives 299 / 50 = 5, the last
    // height.
    if (tipLength < 0 || tipLength >= 300)
        return std::nullopt;
    int height = kHeights[tipLength / 50];
    // Uses x + width because QRect::right() is one less. For a frame at (100, 100) of 800 x 600
    // and a tip of 120 characters, the height is 80 and the result is (393, 585), 503 x 80.
    int frameRight = frameRect.x() + frameRect.width();
    int frameBottom = frameRect.y() + frameRect.height();
    int bottom = frameBottom - kBottomInset;
    return QRect(frameRight - kRightInset, bottom - height, kWidth, height);
}

CTipsDlg::CTipsDlg(QWidget* frame) : QDialog(frame, Qt::Tool | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("tipsDialog"));
    applyWizardWindowKind(this);
    OnInitDialog();
}

CTipsDlg::~CTipsDlg()
{
    // This value is static and outlives the dialog's buttons, so it is put back to -1 here as well
    // as at the start.
    CXCmdBtn::s_nLastHighlighted = -1;
}

bool CTipsDlg::OnInitDialog()
{
    CXCmdBtn::s_nLastHighlighted = -1;
    m_font = QFont(pageFontFamily());
    m_font.setPointSize(10);
    m_font.setWeight(QFont::Normal);
    setFont(m_font);

    QWidget* frame = parentWidget();
    std::optional<QRect> placed = frame ? tipsDialogGeometry(frame->frameGeometry(), static_cast<int>(currentTip.size()))
                                        : std::nullopt;
    if (placed)
        setGeometry(*placed);
    else
        resize(kTemplateWidth, kTemplateHeight);

    m_pClose = new CXCmdBtn(kCloseId, QRect(485, 0, 16, 16), this);
    m_pClose->setObjectName(QStringLiteral("tipsClose"));
    m_pClose->m_nImageNormal = m_pClose->m_nImageHover = m_pClose->m_nImagePressed = ResourceId::kPngTipsClose;
    m_pClose->m_bResetViaParent = true;
    m_pIcon = new CXCmdBtn(kIconId, QRect(10, 5, 24, 24), this);
    m_pIcon->m_nImageNormal = m_pIcon->m_nImageHover = m_pIcon->m_nImagePressed = ResourceId::kPngTipsIcon;
    m_pIcon->m_bResetViaParent = true;
    // Disabled, so the icon is a picture that cannot be clicked.
    m_pIcon->setEnabled(false);

    m_nTimer = startTimer(kTickMs);
    return true;
}

void CTipsDlg::onCommand(int commandId)
{
    if (commandId == kCloseId)
        close();
}

bool CTipsDlg::event(QEvent* event)
{
    // The button reset gets the first look at each event; what it handles does not reach QDialog.
    if (forwardCmdBtnReset(this, event))
        return true;
    return QDialog::event(event);
}

void CTipsDlg::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), kNoteColour);
    painter.setFont(m_font);
    painter.setPen(kTextColour);
    // Leaves 50 free on both sides, which clears the icon that ends at 34; a note 503 wide wraps
    // its text at 403.
    QRect text(50, 10, width() - 100, height() - 10);
    painter.drawText(text, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, currentTip);
}

void CTipsDlg::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_nTimer)
        return QDialog::timerEvent(event);
    if (++m_nTicks >= kTicksShown) {
        m_nTicks = 0;
        close();
    }
}
