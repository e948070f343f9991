/*
 * Draws a clickable line of text and turns mouse input into commands. The mouse, timer and change
 * handlers keep flags for hover, pressed and disabled and ask for repaints; paintEvent turns those
 * flags into colours and fits the widget to its text. A click runs from press(), which records
 * where the link is on screen, to mouseReleaseEvent, which tests the pointer against that record
 * before it emits the signal and then sends the parent command.
 */
#include "controls/hyper_link.h"

#include "controls/buffer_dc.h"
#include "controls/command_target.h"
#include "controls/controls_internal.h"
#include "controls/system_look.h"

#include <QApplication>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPointer>
#include <QTimerEvent>

namespace {

// A leave can arrive while the pointer is still over the link (a popup covered it for a moment); the
// hover look is then checked again after this delay instead of being dropped at once.
constexpr int kLeaveRecheckMs = 300;

// The button-shadow colour of the classic system palette, for a disabled link's text and underline.
const QColor kShadow(160, 160, 160);

QFont linkFont(bool newSystem)
{
    return newSystem ? cellHeightFont(QStringLiteral("Segoe UI"), 19)
                     : cellHeightFont(QStringLiteral("Trebuchet MS"), 16);
}

} // namespace

CHyperLink::CHyperLink(const QString& text, int controlId, const QRect& rect, QWidget* parent)
    : QWidget(parent), m_crFill(255, 255, 255), m_crText(0, 0, 255), m_bNewSystem(isNewSystemLook()),
      m_strText(text), m_nControlId(controlId)
{
    setObjectName(QStringLiteral("link_%1").arg(controlId));
    m_font = linkFont(m_bNewSystem);
    setGeometry(rect);
    // Without tracking, move events arrive only while a button is held, and the hover colour would
    // not appear.
    setMouseTracking(true);
    setCursor(m_hLinkCursor);
    // Under a disabled parent the link starts out disabled, so the flag is read here and not left
    // to changeEvent.
    m_bDisabled = !isEnabled();
    show();
}

CHyperLink::~CHyperLink() = default;

void CHyperLink::setText(const QString& text)
{
    m_strText = text;
    update();
}

QString CHyperLink::drawnText() const
{
    QString text = m_strText;
    // One character goes per pass, so "Site\r\n" loses the \n, then the \r, and becomes "Site";
    // line breaks inside the text stay.
    while (text.endsWith(u'\n') || text.endsWith(u'\r')) {
        text.chop(1);
    }
    return text;
}

QSize CHyperLink::sizeForText() const
{
    // The older look measures with a fresh standard font because paintEvent resets m_font to that
    // same font; measuring a font set by the host would give a size the paint does not use.
    const QFontMetrics metrics(m_bNewSystem ? m_font : linkFont(false));
    const QString text = drawnText();
    const int cx = metrics.horizontalAdvance(text);
    const int cy = metrics.height();
    // Text 40 wide and 19 high gives 46 by 22.
    return QSize(cx + 6, cy + 2 + (text.isEmpty() ? 0 : 1));
}

void CHyperLink::paintEvent(QPaintEvent*)
{
    if (m_bSizing) {
        return;
    }
    CBufferDC dc(this);
    dc.saveDC();
    dc->setBackgroundMode(Qt::TransparentMode);
    if (!m_bNewSystem) {
        m_font = linkFont(false);
    }
    dc->setFont(m_font);

    const QFontMetrics metrics(m_font);
    const QString text = drawnText();
    const int cx = metrics.horizontalAdvance(text);
    const int cy = metrics.height();

    // Follow the text; the top-left corner stays. The repaint the move asks for is skipped.
    const QSize fitted = sizeForText();
    // Resizing only on a difference keeps a link that already fits from asking for another paint
    // each time it is painted.
    if (size() != fitted) {
        m_bSizing = true;
        resize(fitted);
        m_bSizing = false;
    }
    dc.Grow(rect());
    dc->fillRect(rect(), m_crFill);

    QColor textColour = m_crText;
    QColor underlineColour = m_crUnderlineNormal;
    // Disabled wins over hover and pressed, and the pressed colour also needs the pointer on the
    // link.
    if (m_bDisabled) {
        textColour = kShadow;
        underlineColour = kShadow;
    } else if (m_bOver) {
        underlineColour = m_bPressed ? m_crUnderlinePressed : m_crUnderlineHover;
    }

    if (!text.isEmpty()) {
        const int x = 1;
        // At the fitted height this is 0: with cy 19 the height is 22, and (22 - 21 - 1) / 2 = 0.
        // The underline then fills row 18, the last row of the text cell.
        const int y = std::max(0, (height() - (cy + 2) - 1) / 2);
        dc->setPen(textColour);
        dc->drawText(QPoint(x, y + metrics.ascent()), text);
        if (m_bUnderline) {
            dc->fillRect(QRect(x, y + cy - 1, cx, 1), underlineColour);
        }
    }
    dc.restoreDC();
}

bool CHyperLink::pointerOnLink() const
{
    const QPoint global = QCursor::pos();
    // The rectangle test alone would also accept a pointer over another window covering the link,
    // so the topmost widget there must be this one.
    return rect().contains(mapFromGlobal(global)) && QApplication::widgetAt(global) == this;
}

void CHyperLink::mouseMoveEvent(QMouseEvent* event)
{
    setCursor(m_hLinkCursor);
    if (!m_bOver) {
        m_bOver = true;
        // Taken from the buttons held now, so a press whose release never arrived is forgotten
        // when the pointer comes back.
        m_bPressed = event->buttons().testFlag(Qt::LeftButton);
        update();
    }
}

void CHyperLink::leaveEvent(QEvent*)
{
    m_bOver = false;
    if (pointerOnLink()) {
        // One recheck at a time: further leaves while it is pending do not start a second timer.
        if (!m_nLeaveTimer) {
            m_nLeaveTimer = startTimer(kLeaveRecheckMs);
        }
        return;
    }
    update();
}

void CHyperLink::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_nLeaveTimer) {
        QWidget::timerEvent(event);
        return;
    }
    // Qt timers repeat, so this one is stopped on its first tick; the zero id lets a later leave
    // start a new one.
    killTimer(m_nLeaveTimer);
    m_nLeaveTimer = 0;
    // During a press the hover state is left for the release to settle.
    if (m_bPressed || pointerOnLink()) {
        return;
    }
    m_bOver = false;
    update();
}

void CHyperLink::press()
{
    setCursor(m_hLinkCursor);
    m_bPressed = true;
    update();
    // Kept in screen coordinates, so the release is judged against where the link was pressed even
    // if it has moved or resized since.
    m_rcPress = QRect(mapToGlobal(QPoint(0, 0)), size());
}

void CHyperLink::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        press();
    }
}

void CHyperLink::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The second press of a double click counts like the first: each release sends its command.
    if (event->button() == Qt::LeftButton) {
        press();
    }
}

void CHyperLink::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_bPressed) {
        return;
    }
    setCursor(m_hLinkCursor);
    m_bPressed = false;
    // The press rectangle includes its right and bottom edges: one pixel beyond the last column and row.
    const QPoint at = event->globalPosition().toPoint();
    // A 50-pixel-wide link pressed at screen x 100 accepts 100 to 150, where QRect::contains would
    // stop at 149.
    m_bOver = at.x() >= m_rcPress.left() && at.x() <= m_rcPress.left() + m_rcPress.width()
              && at.y() >= m_rcPress.top() && at.y() <= m_rcPress.top() + m_rcPress.height();
    update();
    if (!m_bDisabled && m_bOver && parentWidget() && m_nControlId != 0) {
        // A slot on the signal may delete the link; the guard then goes null and the parent
        // command is skipped.
        QPointer<CHyperLink> self(this);
        emit commandIssued(m_nControlId);
        if (self) {
            sendCommandToParent(this, m_nControlId);
        }
    }
}

void CHyperLink::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::EnabledChange) {
        m_bDisabled = !isEnabled();
        update();
    }
    QWidget::changeEvent(event);
}
