/*
 * Builds a fixed-size, frameless dialog once, in its constructor, and paints its static parts
 * itself. OnInitDialog creates the buttons and links as children and stores the fonts, texts and
 * separator position that paintEvent later only reads. A dialog therefore keeps the language it
 * was built in. The ids given to the controls are the ones onCommand switches on: it either ends
 * the dialog or passes a text key to openLink, which looks up the address at that moment.
 */
#include "shell/about_dlg.h"

#include "controls/cmd_btn_reset.h"
#include "controls/hyper_link.h"
#include "controls/resource_ids.h"
#include "controls/xcmd_btn.h"
#include "shell/app_paths.h"
#include "shell/common_commands.h"

#include <QImage>
#include <QPainter>
#include <QScreen>

namespace {

constexpr int kDialogWidth = 435;
constexpr int kDialogHeight = 190;
constexpr int kBorder = 4;
constexpr int kAboutResult = 6;
const QColor kLinkColour(12, 111, 173);
const QColor kBorderColour(86, 86, 86);
const QColor kRuleColour(180, 180, 180);

// One row per link. The id must match a case in onCommand and also ends the object name.
// OnInitDialog refers to rows 1 and 2 by position when it spaces the licence and policy links, and
// m_pLinks has four slots, so reordering or adding rows means changing those too.
struct LinkRow {
    int id;
    QRect rect;
    const char* textKey;
    const char* urlKey;
};

// Rectangles as edges inside the client area; the links size themselves to their text.
const LinkRow kLinks[] = {
    {601, QRect(20, 99, 35, 20), "IDS_UNINSTALL_URL_TXT", "IDS_UNINSTALL_URL"},
    {602, QRect(20, 126, 40, 20), "IDS_LICENSE_URL_TXT", "IDS_LICENSE_URL"},
    {603, QRect(70, 126, 100, 20), "IDS_POLICY_URL_TXT", "IDS_POLICY_URL"},
    // The web site link shows its title; the address itself may be a path no reader should see.
    {600, QRect(20, 151, 100, 20), "IDS_URL_ABOUT_TXT", "IDS_URL_ABOUT"},
};

QFont aboutFont(QFont::Weight weight)
{
    // 10 points at the screen's resolution, the measure the dialog was laid out in.
    QFont font(pageFontFamily());
    font.setPointSize(10);
    font.setWeight(weight);
    return font;
}

} // namespace

QString programVersionText()
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(ZOLVEX_VERSION_MAJOR)
        .arg(ZOLVEX_VERSION_MINOR)
        .arg(ZOLVEX_VERSION_PATCH)
        .arg(ZOLVEX_VERSION_TWEAK);
}

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("aboutDialog"));
    OnInitDialog();
}

CAboutDlg::~CAboutDlg() = default;

bool CAboutDlg::OnInitDialog()
{
    m_fontBold = aboutFont(QFont::Bold);
    m_fontNormal = aboutFont(QFont::Normal);
    setFixedSize(kDialogWidth, kDialogHeight);
    if (QWidget* owner = parentWidget()) {
        QRect ownerRect = owner->window()->frameGeometry();
        // Half of each size, 217 and 95, is taken from the centre of the owner's top-level window,
        // frame included: a centre of (600, 400) puts the corner at (383, 305). Without a parent
        // the dialog is not positioned here.
        move(ownerRect.center() - QPoint(kDialogWidth / 2, kDialogHeight / 2));
    }
    m_logo.Load(ResourceId::kPngAboutLogo);

    QRect client = rect();
    // QRect::right() is the last pixel inside, hence the + 1: 434 + 1 - 25 = 410, and a width of
    // 18 leaves 7 pixels to the right edge, the same as above the button.
    m_pClose = new CXCmdBtn(2, QRect(client.right() + 1 - 25, client.top() + 7, 18, 18), this);
    m_pClose->setObjectName(QStringLiteral("aboutClose"));
    m_pClose->m_nImageNormal = m_pClose->m_nImageHover = m_pClose->m_nImagePressed = ResourceId::kPngAboutClose;
    m_pOk = new CXCmdBtn(1, QRect(client.left() + 308, client.top() + 135, 109, 43), this);
    m_pOk->setObjectName(QStringLiteral("aboutOk"));
    m_pOk->m_nImageNormal = m_pOk->m_nImageHover = m_pOk->m_nImagePressed = ResourceId::kPngAboutOk;

    for (std::size_t i = 0; i < std::size(kLinks); ++i) {
        const LinkRow& row = kLinks[i];
        // The dialog is the parent and deletes the links; m_pLinks only refers to them.
        auto* link = new CHyperLink(shellText(row.textKey, 2000), row.id, row.rect.translated(client.topLeft()), this);
        link->setObjectName(QStringLiteral("aboutLink_%1").arg(row.id));
        link->m_bUnderline = true;
        link->m_crUnderlineNormal = link->m_crUnderlineHover = link->m_crUnderlinePressed = kLinkColour;
        link->m_crFill = Qt::white;
        link->m_crText = kLinkColour;
        m_pLinks[i] = link;
    }

    // The licence link is laid out for a short text; a longer one (most languages) would run under the
    // policy link, so the separator and the policy link move right of its actual width.
    int licenceRight = client.left() + 20 + m_pLinks[1]->sizeForText().width();
    // A licence text 40 wide ends at 60, so the separator stays at 63 and the policy link at 70.
    // One 90 wide ends at 110 and moves them to 113 and 120.
    m_nSeparatorLeft = std::max(client.left() + 63, licenceRight + 3);
    m_pLinks[2]->move(std::max(client.left() + 70, m_nSeparatorLeft + 7), client.top() + 126);

    m_strVersionLabel = shellText("IDS_VERSION_TEXT", 2000);
    m_strTitle = shellText("IDS_ABOUT", 2000);
    setWindowTitle(m_strTitle + QLatin1Char(' '));
    m_strVersionNumber = programVersionText();
    return true;
}

void CAboutDlg::onCommand(int commandId)
{
    switch (commandId) {
    case 1:
    case 2:
        // Both buttons give the same result, so the caller cannot tell OK from Close.
        done(kAboutResult);
        break;
    case 600:
        openLink("IDS_URL_ABOUT", 2000);
        break;
    case 601:
        openLink("IDS_UNINSTALL_URL", 4096);
        break;
    case 602:
        openLink("IDS_LICENSE_URL", 4096);
        break;
    case 603:
        openLink("IDS_POLICY_URL", 4096);
        break;
    default:
        break;
    }
}

void CAboutDlg::openLink(const char* urlKey, std::size_t titleCapacity)
{
    // titleCapacity limits only the title of an error message; the address has its own limit of
    // 2000. The result can be dropped because openExternal reports failures itself.
    openExternal(this, shellText(urlKey, 2000).toStdString(), "IDS_ERROR", titleCapacity);
}

bool CAboutDlg::event(QEvent* event)
{
    if (forwardCmdBtnReset(this, event))
        return true;
    // Whatever the reset forwarding does not take must reach QDialog, which dispatches painting
    // and input from here.
    return QDialog::event(event);
}

void CAboutDlg::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QRect client = rect();
    painter.fillRect(client, kBorderColour);
    // The inset fill leaves a 4-pixel frame of the border colour, so the order of the two fills
    // matters.
    painter.fillRect(client.adjusted(kBorder, kBorder, -kBorder, -kBorder), Qt::white);

    painter.setFont(m_fontNormal);
    painter.setPen(kLinkColour);
    QFontMetrics metrics(m_fontNormal);
    // drawText takes the baseline, so the ascent is added to make 77 the top of the text.
    painter.drawText(QPoint(client.left() + 20, client.top() + 77 + metrics.ascent()), m_strVersionLabel);
    // The number follows the label; a label longer than the 52 pixels the layout reserves pushes it on.
    int numberLeft = std::max(client.left() + 72, client.left() + 20 + metrics.horizontalAdvance(m_strVersionLabel) + 6);
    // A label 40 wide needs only 66, so the number stays at 72; one 60 wide moves it to 86.
    painter.drawText(QPoint(numberLeft, client.top() + 77 + metrics.ascent()), m_strVersionNumber);

    painter.setPen(QPen(kRuleColour, 1));
    painter.drawLine(client.left() + 15, client.top() + 70, client.right() + 1 - 15, client.top() + 70);
    painter.fillRect(QRect(m_nSeparatorLeft, client.top() + 127, 2, 18), kRuleColour);

    // The bitmap is reached through a pointer, so an empty logo must skip the drawing.
    if (!m_logo.isEmpty())
        painter.drawImage(QRect(13, 13, 310, 44), *m_logo.m_pBitmap);
}
