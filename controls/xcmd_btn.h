#pragma once
// The image command button of the wizard pages, the About dialog and the Tips dialog: a PNG face per
// state (normal, hover, pressed) at its natural size in the top-left corner, one or two texts placed by
// the face's width, the hand cursor, hover with an optional sticky highlight, and the reset protocol of
// cmd_btn_reset.h. A click sends the control id to the parent (command_target.h). UI thread only.

#include <QAbstractButton>
#include <QColor>
#include <QList>
#include <QPixmap>
#include <QRect>
#include <QString>

// Text placement, chosen only by the face's width W.
enum class CmdBtnLayout {
    Small,   // W below 50: icon faces with white (or grey) texts beside them
    Medium,  // W 50 to 119: Browse, Cancel
    Large,   // W 120 and above: Repair, Save
};

CmdBtnLayout cmdBtnLayoutForWidth(int imageWidth);

// One text as the button draws it: left-aligned, centred vertically in `rect` (button coordinates),
// wrapped at word boundaries and clipped to `rect`; regular style, `pointSize` in points, `family`
// falling back to the system sans-serif.
struct CmdBtnText {
    QString text;
    QString family;
    qreal pointSize = 0;
    QRect rect;
    QColor colour;
};

// The texts a face of `imageWidth` pixels shows. Lengths are counted in UTF-16 code units; `detail`
// is drawn only in the small layout, `greyText` only matters there. Empty texts are left out.
QList<CmdBtnText> layoutCmdBtnTexts(int imageWidth, const QString& caption, const QString& detail,
                                    bool newSystem, bool greyText);

class CXCmdBtn : public QAbstractButton {
    Q_OBJECT
public:
    // A visible child of `parent` at `rect` (parent coordinates) with control id `controlId`. The host
    // then assigns the fields below and the texts; disable it with setEnabled(false) where the page says.
    CXCmdBtn(int controlId, const QRect& rect, QWidget* parent);
    ~CXCmdBtn() override;

    int controlId() const { return m_nControlId; }

    // Replace the texts; neither repaints, the new values show at the next paint. The widget's own
    // text (QAbstractButton::text) is never drawn.
    void SetCaption(const QString& caption);
    void SetDetail(const QString& detail);

    // The face id the next paint shows: pressed, else hover (also while highlighted), else normal.
    unsigned currentImageId() const;

    // Where the drawn texts end, in pixels from the button's left edge (the widest of them in its font);
    // 0 without texts. Hosts that place a button by its caption make room for this.
    int textRight() const;

    // Id of the last button that took the sticky highlight, -1 for none; shared by every button of the
    // process. Pages and the Tips dialog set it to -1 when created and destroyed; buttons never clear it.
    static int s_nLastHighlighted;

    // Set by the host after construction (read at every paint).
    bool m_bGreyText = false;       // small layout: grey texts instead of white
    bool m_bHover = false;          // the pointer rests on the button
    bool m_bTracking = false;       // between the pointer entering and leaving
    QPixmap m_dcBackground;         // the parent's pixels under the button, taken once before the first paint
    unsigned m_nImageNormal = 0;    // PNG ids; the low 16 bits are used
    unsigned m_nImageHover = 0;     // also shown while highlighted
    unsigned m_nImagePressed = 0;
    bool m_bResetViaParent = false; // on leave, ask the parent to reset this button
    bool m_bHighlighted = false;    // sticky highlight in force
    bool m_bSticky = false;         // hovering makes this the last highlighted button
    QString m_strCaption;
    QString m_strDetail;            // drawn only in the small layout
    bool m_bNewSystem;              // isNewSystemLook() at construction: font family and snapshot

signals:
    // Emitted on every click, just before the command goes to the parent.
    void commandIssued(int controlId);

protected:
    bool event(QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    void takeBackgroundSnapshot();
    void issueCommand();

    int m_nControlId;
};
