/*
 * Paints an image button by hand and runs its hover, sticky-highlight and click handling. Enter,
 * leave and reset events change the state flags and call update(); paintEvent then picks a face
 * from the flags, decodes it and places the texts by its width. Only one sticky highlight is meant
 * to exist among the buttons of the process: an entering button sends its parent a reset naming
 * the id in s_nLastHighlighted, and a host that calls forwardCmdBtnReset passes it down to the
 * child with that id. A click goes out as a signal first and then as a command to the parent.
 */
#include "controls/xcmd_btn.h"

#include "controls/cmd_btn_reset.h"
#include "controls/command_target.h"
#include "controls/controls_internal.h"
#include "controls/resource_images.h"
#include "controls/system_look.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>

namespace {

// Width limits of the three text layouts; the faces are drawn to them (resource_ids.h).
constexpr int kMediumMinWidth = 50;
constexpr int kLargeMinWidth = 120;

const QColor kWhite(255, 255, 255);
const QColor kGrey(128, 128, 128);
const QString kSegoe = QStringLiteral("Segoe UI");
const QString kTrebuchet = QStringLiteral("Trebuchet MS");

} // namespace

int CXCmdBtn::s_nLastHighlighted = -1;

CmdBtnLayout cmdBtnLayoutForWidth(int imageWidth)
{
    if (imageWidth < kMediumMinWidth) {
        return CmdBtnLayout::Small;
    }
    return imageWidth < kLargeMinWidth ? CmdBtnLayout::Medium : CmdBtnLayout::Large;
}

QList<CmdBtnText> layoutCmdBtnTexts(int imageWidth, const QString& caption, const QString& detail,
                                    bool newSystem, bool greyText)
{
    QList<CmdBtnText> texts;
    const auto add = [&texts](const QString& text, const QString& family, qreal points, QRect rect,
                              QColor colour) {
        if (!text.isEmpty()) {
            texts.append(CmdBtnText{text, family, points, rect, colour});
        }
    };
    const qsizetype length = caption.size();
    switch (cmdBtnLayoutForWidth(imageWidth)) {
    case CmdBtnLayout::Small: {
        const QString family = newSystem ? kSegoe : kTrebuchet;
        const int height = newSystem ? 16 : 14;
        // The lowered top applies to a lone caption; as soon as there is a detail, both texts
        // start at 0.
        const int top = newSystem ? 2 : 0;
        const QColor colour = greyText ? kGrey : kWhite;
        if (!detail.isEmpty()) {
            add(caption, family, 8, QRect(20, 0, 120, height), colour);
            // The detail's position is estimated at 5 pixels per caption character, not measured:
            // a caption of 6 characters puts it at x = 20 + 30 = 50.
            add(detail, family, 8, QRect(20 + 5 * static_cast<int>(length), 0, 500, height), colour);
        } else {
            add(caption, family, 8, QRect(20, top, 120, height), colour);
        }
        break;
    }
    case CmdBtnLayout::Medium:
        // Longer captions start further left: 9 characters begin at x = 30, 10 characters at x =
        // 10. An empty caption reaches the last branch and is dropped by add.
        if (length == 2) {
            add(caption, kSegoe, 12, QRect(38, 13, 200, 16), kWhite);
        } else if (length > 9) {
            add(caption, kSegoe, 11, QRect(10, 5, 200, 16), kWhite);
        } else {
            add(caption, kSegoe, 11, QRect(30, 5, 200, 16), kWhite);
        }
        break;
    case CmdBtnLayout::Large:
        // A caption of 8 characters starts at x = 170, one of 9 at x = 130 in a wider box.
        if (length > 8) {
            add(caption, kSegoe, 28, QRect(130, 20, 300, 60), kWhite);
        } else {
            add(caption, kSegoe, 28, QRect(170, 20, 200, 60), kWhite);
        }
        break;
    }
    return texts;
}

CXCmdBtn::CXCmdBtn(int controlId, const QRect& rect, QWidget* parent)
    : QAbstractButton(parent), m_bNewSystem(isNewSystemLook()), m_nControlId(controlId)
{
    setObjectName(QStringLiteral("button_%1").arg(controlId));
    setGeometry(rect);
    setCursor(Qt::PointingHandCursor);
    // clicked also comes from the keyboard and from click(), so every way of triggering the button
    // ends in issueCommand.
    connect(this, &QAbstractButton::clicked, this, [this] { issueCommand(); });
    show();
}

CXCmdBtn::~CXCmdBtn() = default;

void CXCmdBtn::SetCaption(const QString& caption)
{
    m_strCaption = caption;
}

void CXCmdBtn::SetDetail(const QString& detail)
{
    m_strDetail = detail;
}

unsigned CXCmdBtn::currentImageId() const
{
    if (isDown()) {
        return m_nImagePressed;
    }
    return (m_bHover || m_bHighlighted) ? m_nImageHover : m_nImageNormal;
}

// Decodes the normal face on each call, because the layout depends on its width. paintEvent uses
// the width of the current face, so the result fits the other states only while their faces fall
// into the same layout. Each text counts with its unwrapped width, capped at its box: a text at x
// = 20 measuring 45 pixels ends at 65.
int CXCmdBtn::textRight() const
{
    CGdiPlusBitmapResource image(m_nImageNormal);
    const int layoutWidth = image.isEmpty() ? width() : image.width();
    int right = 0;
    for (const CmdBtnText& text : layoutCmdBtnTexts(layoutWidth, m_strCaption, m_strDetail, m_bNewSystem, m_bGreyText)) {
        const int drawn = QFontMetrics(pointFont(text.family, text.pointSize)).horizontalAdvance(text.text);
        right = std::max(right, text.rect.left() + std::min(drawn, text.rect.width()));
    }
    return right;
}

bool CXCmdBtn::event(QEvent* event)
{
    // Only the event type matters here; the id it carries was used by the host to find this
    // button. m_bTracking stays as it is, so a leave that is still to come is handled normally.
    if (event->type() == WM_CMDBTN_RESET) {
        m_bHighlighted = false;
        m_bHover = false;
        update();
        event->accept();
        return true;
    }
    return QAbstractButton::event(event);
}

void CXCmdBtn::enterEvent(QEnterEvent* event)
{
    QAbstractButton::enterEvent(event);
    // A disabled window gets no pointer messages, so it is never hovered.
    if (!isEnabled()) {
        return;
    }
    m_bTracking = true;
    // The earlier highlight goes first, even when it is this button's own: the reset is synchronous.
    if (s_nLastHighlighted != -1 && parentWidget()) {
        CCmdBtnResetEvent reset(s_nLastHighlighted, 1);
        QCoreApplication::sendEvent(parentWidget(), &reset);
    }
    // Set only after the reset above: if that reset came back to this button, it would wipe flags
    // set earlier.
    m_bHover = true;
    // A button that is not sticky still clears the previous highlight, but does not take its place
    // in s_nLastHighlighted.
    if (m_bSticky) {
        s_nLastHighlighted = m_nControlId;
        m_bHighlighted = true;
    }
    update();
}

void CXCmdBtn::leaveEvent(QEvent* event)
{
    QAbstractButton::leaveEvent(event);
    // A button disabled while the pointer rested on it still hears the pending leave.
    if (!m_bTracking) {
        return;
    }
    m_bTracking = false;
    // m_bHighlighted is left alone, so a sticky button keeps its hover face after the pointer has
    // gone, until a reset reaches it.
    m_bHover = false;
    if (m_bResetViaParent && parentWidget()) {
        // The parent handles the reset synchronously and may delete this button while doing so; no
        // member may be touched after that.
        QPointer<CXCmdBtn> self(this);
        CCmdBtnResetEvent reset(m_nControlId, 0);
        QCoreApplication::sendEvent(parentWidget(), &reset);
        if (!self) {
            return;
        }
    }
    update();
}

void CXCmdBtn::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::EnabledChange) {
        // Over a disabled button the parent's cursor shows, as for any disabled window.
        if (isEnabled()) {
            setCursor(Qt::PointingHandCursor);
        } else {
            unsetCursor();
        }
    }
    QAbstractButton::changeEvent(event);
}

void CXCmdBtn::takeBackgroundSnapshot()
{
    const qreal ratio = devicePixelRatioF();
    // Allocated in device pixels so that the copy stays sharp: a 100 x 40 button at ratio 1.5
    // needs 150 x 60. The ratio set on the pixmap lets render keep working in layout pixels.
    QPixmap snapshot(size() * ratio);
    snapshot.setDevicePixelRatio(ratio);
    snapshot.fill(Qt::transparent);
    if (QWidget* parent = parentWidget()) {
        // The parent's own drawing only: sibling controls are not part of this button's background.
        parent->render(&snapshot, QPoint(), QRegion(geometry()), QWidget::DrawWindowBackground);
    }
    m_dcBackground = snapshot;
}

void CXCmdBtn::paintEvent(QPaintEvent* event)
{
    // The snapshot is taken once, before the first paint draws anything, and never refreshed.
    if (m_bNewSystem && m_dcBackground.isNull()) {
        takeBackgroundSnapshot();
    }
    QPainter painter(this);
    if (m_bNewSystem) {
        const QRect dirty = event->rect();
        const qreal ratio = m_dcBackground.devicePixelRatio();
        // The source rectangle counts the pixmap's own pixels, the target layout pixels: at ratio
        // 2 a dirty area at x = 10, 20 wide, is read from x = 20, 40 wide.
        const QRectF source(dirty.x() * ratio, dirty.y() * ratio, dirty.width() * ratio, dirty.height() * ratio);
        painter.drawPixmap(QRectF(dirty), m_dcBackground, source);
    }

    // Decoded afresh for this paint and released with it.
    CGdiPlusBitmapResource image(currentImageId());
    int layoutWidth = width();  // a missing face: the texts go where the face would have put them
    if (!image.isEmpty()) {
        painter.drawImage(QPoint(0, 0), *image.m_pBitmap);
        layoutWidth = image.width();
    }
    const auto texts = layoutCmdBtnTexts(layoutWidth, m_strCaption, m_strDetail, m_bNewSystem, m_bGreyText);
    for (const CmdBtnText& text : texts) {
        painter.setFont(pointFont(text.family, text.pointSize));
        painter.setPen(text.colour);
        painter.drawText(text.rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, text.text);
    }
}

bool CXCmdBtn::hitButton(const QPoint& pos) const
{
    // The whole widget rectangle is clickable, including transparent parts of the face and any
    // area beyond it.
    return rect().contains(pos);
}

void CXCmdBtn::issueCommand()
{
    // A slot of commandIssued may delete the button. In that case the parent gets no command,
    // since sending it would use a dead object.
    QPointer<CXCmdBtn> self(this);
    emit commandIssued(m_nControlId);
    if (self) {
        sendCommandToParent(this, m_nControlId);
    }
}

// Looks at direct children only, which matches the senders: they address their immediate parent.
// If two buttons share an id, the first child found wins.
CXCmdBtn* findCommandButton(const QWidget* host, int controlId)
{
    if (!host) {
        return nullptr;
    }
    const auto buttons = host->findChildren<CXCmdBtn*>(Qt::FindDirectChildrenOnly);
    for (CXCmdBtn* button : buttons) {
        if (button->controlId() == controlId) {
            return button;
        }
    }
    return nullptr;
}

// To be called from the host's event handler. False means the event is something else and the host
// should go on with it; true means it was consumed, even if no button has the id.
bool forwardCmdBtnReset(QWidget* host, QEvent* event)
{
    if (event->type() != WM_CMDBTN_RESET) {
        return false;
    }
    // The cast is valid only after the type check above.
    const int controlId = static_cast<CCmdBtnResetEvent*>(event)->wParam();
    if (CXCmdBtn* button = findCommandButton(host, controlId)) {
        CCmdBtnResetEvent reset(0, 0);
        QCoreApplication::sendEvent(button, &reset);
    }
    event->accept();
    return true;
}
