#pragma once
// The About dialog: logo, version of this build, the web-site, uninstall, licence and privacy links of
// the language file and a grey border. Each command "About" builds one and runs it modally; links open
// through the desktop opener with the shell's error texts. UI thread only.

#include "controls/command_target.h"
#include "controls/resource_images.h"

#include <QDialog>
#include <QFont>
#include <QString>

class CHyperLink;
class CXCmdBtn;

// "%d.%d.%d.%d" of the version this program was built as.
QString programVersionText();

class CAboutDlg : public QDialog, public CCommandTarget {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent);
    ~CAboutDlg() override;

    // OK (1) and Close (2) end the dialog with result 6; 600..603 open the links' addresses.
    void onCommand(int commandId) override;

    QString versionLabel() const { return m_strVersionLabel; }
    QString versionNumber() const { return m_strVersionNumber; }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool OnInitDialog();
    void openLink(const char* urlKey, std::size_t titleCapacity);

    QFont m_fontBold;
    QFont m_fontNormal;
    CGdiPlusBitmapResource m_logo;
    CXCmdBtn* m_pClose = nullptr;
    CXCmdBtn* m_pOk = nullptr;
    CHyperLink* m_pLinks[4] = {};
    QString m_strVersionLabel;
    QString m_strVersionNumber;
    QString m_strTitle;
    int m_nSeparatorLeft = 63;
};
