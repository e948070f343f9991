#pragma once
// The Tips dialog: the current tip on a yellow note near the frame's lower right corner, sized by the
// tip's length, closed by its button or after five seconds. The frame owns it (at most one) and
// destroys it when the frame moves. UI thread only.

#include "controls/command_target.h"

#include <QDialog>
#include <QFont>
#include <QRect>

#include <optional>

class CXCmdBtn;

// The dialog's screen rectangle for a tip of `tipLength` characters beside a frame whose outer
// rectangle is `frameRect`; none for tips of 300 characters and more (the dialog keeps its own size).
std::optional<QRect> tipsDialogGeometry(const QRect& frameRect, int tipLength);

class CTipsDlg : public QDialog, public CCommandTarget {
    Q_OBJECT
public:
    explicit CTipsDlg(QWidget* frame);
    ~CTipsDlg() override;

    // 1047 (Close) closes the dialog.
    void onCommand(int commandId) override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    bool OnInitDialog();

    QFont m_font;
    CXCmdBtn* m_pClose = nullptr;
    CXCmdBtn* m_pIcon = nullptr;
    int m_nTicks = 0;
    int m_nTimer = 0;
};
