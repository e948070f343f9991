#pragma once
// What every wizard page shares: the geometry and colours of the background (PageLayout), the page font,
// and the base CWizardPage, which paints the bands, the header band and the content box, forwards the
// command buttons' reset requests, holds the common controls and routes commands. The pages place their
// own controls; the frame creates them through its page registry. UI thread only.

#include "controls/command_target.h"
#include "shell/common_commands.h"

#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>
#include <QWidget>

class CMainFrame;
class QPainter;

namespace PageLayout {
// The client area a Windows frame of outer size 888 x 530 with a thin border leaves.
inline constexpr int kClientWidth = 882;
inline constexpr int kClientHeight = 500;
inline constexpr int kBandHeight = 30;
inline const QColor kBandColour(0, 97, 152);
inline const QColor kMiddleColour(17, 115, 170);
inline const QColor kHeaderColour(222, 222, 222);
inline const QColor kContentColour(255, 255, 255);
inline constexpr QRect kHeaderBand(60, 75, 764, 30);    // (60,75)-(824,105)
inline constexpr QRect kContentBox(60, 105, 764, 315);  // (60,105)-(824,420)
inline constexpr int kHeaderTextLeft = 70;
inline constexpr int kHeaderTextTop = 80;
} // namespace PageLayout

// A rectangle given by its edges as the page tables list them: right and bottom lie just outside.
constexpr QRect edgeRect(int left, int top, int right, int bottom)
{
    return QRect(left, top, right - left, bottom - top);
}

// The top band, the middle area and the bottom band over `client`.
void paintPageBands(QPainter& painter, const QRect& client);
// 10 points, normal weight, "Segoe UI" or "Trebuchet MS" by isOsVersion6.
QFont pageFont();

class CWizardPage : public QWidget, public CCommandTarget {
    Q_OBJECT
public:
    // A child of `frame` covering its client area, with the control id of its step (also its
    // objectName "page_<id>"). Sets CXCmdBtn::s_nLastHighlighted to -1.
    CWizardPage(CMainFrame& frame, int controlId);
    ~CWizardPage() override;

    int controlId() const { return m_nControlId; }
    CMainFrame& frame() const { return m_frame; }
    CommonCommands& common() { return m_common; }

    // Builds the page's controls. False when one cannot be made; the frame then keeps the page without
    // showing it.
    virtual bool create() = 0;

    // Re-reads the page's texts after a language switch and repaints the page.
    virtual void refreshTexts() = 0;

    // The archive or folder of parts the program was started with; only the select page takes it.
    virtual void presetSource(const QString& path, bool partsFolder);

    // The frame replaces this page: from now on the page does nothing (timers stopped, hidden); the
    // object is deleted once control is back in the event loop. Overrides call the base last.
    virtual void retire();

    // Whether a repair or save worker of this page is registered: the frame refuses to close then.
    virtual bool workerRunning() const { return false; }
    bool retired() const { return m_bRetired; }

    // The header text the page draws now.
    QString currentHeaderText() const { return headerText(); }

    // Language commands, the common commands, then onPageCommand.
    void onCommand(int commandId) override;

protected:
    // The page's own commands; the default ignores them.
    virtual void onPageCommand(int commandId);
    // The header text drawn at (70, 80); empty draws nothing.
    virtual QString headerText() const = 0;
    // Paints the header band, the content box and the header text; pages with more to draw override it.
    virtual void paintPage(QPainter& painter);

    // The frame style step: the frame can be minimised but no longer maximised or resized.
    void fixFrameStyle();

    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    CMainFrame& m_frame;
    int m_nControlId;
    bool m_bRetired = false;
    CommonCommands m_common;
};
