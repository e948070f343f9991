#pragma once
// The text link of the About dialog: draws its text in a chosen colour with an optional underline whose
// colour follows the pointer state, sizes itself to the text at every paint (top-left corner kept),
// shows the hand cursor, and on a release inside the rectangle recorded at the press (right and bottom
// edges included) sends its control id to the parent (command_target.h). UI thread only.

#include <QColor>
#include <QCursor>
#include <QFont>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>

class CHyperLink : public QWidget {
    Q_OBJECT
public:
    // A visible child of `parent` at `rect` showing `text`; a control id of 0 never sends a command.
    CHyperLink(const QString& text, int controlId, const QRect& rect, QWidget* parent);
    ~CHyperLink() override;

    int controlId() const { return m_nControlId; }

    QString text() const { return m_strText; }
    void setText(const QString& text);  // repaints, which resizes the link

    // The size the next paint gives the link: text width + 6 by text height + 2, plus 1 when the text
    // has a character other than trailing newlines (which are never drawn). Empty text: 6 wide.
    QSize sizeForText() const;

    // Set by the host after construction; read at every paint.
    bool m_bUnderline = false;
    QFont m_font;                                   // "Segoe UI" cell height 19 px (older look: "Trebuchet MS", 16)
    QColor m_crFill;                                // fills the whole link before the text
    QColor m_crUnderlineNormal = QColor(0, 0, 255); // pointer not on the link
    QColor m_crUnderlineHover = QColor(0, 0, 255);  // pointer on the link
    QColor m_crUnderlinePressed = QColor(0, 0, 255);// pressed with the pointer on it
    QCursor m_hLinkCursor = QCursor(Qt::PointingHandCursor);
    bool m_bDisabled = false;                       // follows the enabled state
    bool m_bOver = false;                           // the pointer is on the link
    bool m_bPressed = false;                        // the left button went down on the link, not yet up
    bool m_bSizing = false;                         // the link is resizing itself inside its own paint
    QRect m_rcPress;                                // the link in screen coordinates at the press
    QColor m_crText;                                // text colour when enabled
    bool m_bNewSystem;                              // isNewSystemLook() at construction

signals:
    // Emitted for every click that sends a command, just before it goes to the parent.
    void commandIssued(int controlId);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void press();
    bool pointerOnLink() const;
    QString drawnText() const;

    QString m_strText;
    int m_nControlId;
    int m_nLeaveTimer = 0;
};
