#pragma once
// Drives the real wizard in a test: a program folder of its own with language files whose texts name
// their key ("EN:IDS_SAVE"), the frame with every page registered, dialogs answered from a script and
// recorded, clicks on the pages' buttons by control id, and the archives the tests repair, built with
// Info-ZIP and Python at test time. UI thread only.

#include "run/run_host.h"
#include "tests/support/temp_folder.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Skips the test visibly when a tool that builds or judges its archives is missing.
#define REQUIRE_TOOLS()                                                                                      \
    do {                                                                                                     \
        for (const char* tool : {"zip", "unzip", "python3"})                                                 \
            if (!toolAvailable(tool))                                                                        \
                QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(tool)));                          \
    } while (false)

class CMainFrame;
class CWizardPage;
class CXCmdBtn;
class CXListCtrl;
class QWidget;

// A message the wizard showed, with the key its text came from (the language files echo their keys).
struct ShownMessage {
    QString text;
    QString title;
    MessageIcon icon = MessageIcon::Information;
    QWidget* owner = nullptr;
    bool ownedByFrame = false;
};

// An item of a popup menu the wizard showed: its text, the submenu it is in (empty: the menu itself),
// its command (0 for a submenu) and whether it is checked.
struct ShownMenuItem {
    QString text;
    QString within;
    int command = 0;
    bool checked = false;
};

class ScriptedDialogs;

class WizardDriver {
public:
    // Makes the program folder (language files, settings), points the wizard at it and installs the
    // scripted dialogs. `realTexts`: the shipped language files instead of the echoing ones.
    explicit WizardDriver(bool realTexts = false);
    ~WizardDriver();

    // Creates and shows the frame with the select page (or, given a start-up file name, as a start
    // with that argument does).
    bool start(const QString& startupFileName = {});
    CMainFrame& frame() { return *m_frame; }
    CWizardPage* page() const;
    int pageId() const;
    template <typename Page>
    Page* pageAs() const { return dynamic_cast<Page*>(page()); }

    // The button with `controlId` on the current page; null when there is none.
    CXCmdBtn* button(int controlId) const;
    // A left click in the middle of the current page's button `controlId`. False when it has none.
    bool click(int controlId);

    // Answers of the scripted dialogs, taken in order.
    void answerFile(const QString& path);
    void answerFolder(const QString& path);
    void answerMenu(int command);
    void answerQuestion(MessageAnswer answer);
    // Runs when a question is asked, before it is answered (the worker is held then).
    void onQuestion(std::function<void()> hook);

    const QList<ShownMessage>& messages() const;
    // The keys behind the messages' texts, in order ("IDS_SAVE_COMPLETED").
    QStringList messageKeys() const;
    void clearMessages();
    // The folder choosers' titles, in order.
    QStringList folderTitles() const;
    // The folders the file and folder choosers opened in, in order.
    QStringList chooserStartFolders() const;
    // The items of the last popup menu, submenus' items after their submenu.
    const QList<ShownMenuItem>& lastMenu() const;

    // The whole road of the select page: Browse, the file or folder choice, Repair.
    bool chooseArchiveAndRepair(const QString& path, bool partsFolder);
    // Waits until the frame shows the page `pageId`; false after the timeout.
    bool waitForPage(int pageId, int timeoutMs = 60000);
    // Waits until no repair or save worker is registered and the last ones have returned.
    bool waitForIdle(int timeoutMs = 60000);

    const TempFolder& folder() const { return m_folder; }
    std::string programFolder() const { return m_folder.file("program"); }

private:
    TempFolder m_folder;
    std::unique_ptr<ScriptedDialogs> m_dialogs;
    std::unique_ptr<CMainFrame> m_frame;
    std::string m_previousWorkingFolder;
};

// A click on the one row of `list` whose name (column 0) is `name`, which gives it the focus, then a
// double click on it. False when no row or more than one shows that name.
bool doubleClickListRow(CXListCtrl* list, const QString& name);

// The key behind an echoed text ("EN:IDS_SAVE" gives "IDS_SAVE"; lines under it are left out), the
// text itself otherwise.
QString keyOfText(const QString& text);

// Archives for the tests, built with real tools. Each returns false (and the test skips or fails)
// when a tool is missing or fails.
struct SourceFile {
    std::string name;   // path inside the archive
    std::string bytes;  // empty for a folder entry (name ends with "/")
};

// Files of random bytes (and folders) under `folder`, as they would be zipped.
std::vector<SourceFile> sampleFiles();
bool writeSourceTree(const std::string& folder, const std::vector<SourceFile>& files);
// `zip` of the tree's `files` (each named, in their order; folders only where listed) into `archive`,
// stored with -0 when `stored`.
bool zipTree(const std::string& treeFolder, const std::string& archive, const std::vector<SourceFile>& files,
             bool stored = false, const std::vector<std::string>& extraArguments = {});
// The tree's sampleFiles() zipped into 64 KiB parts `parts`/album.z01, album.z02, ... album.zip (the folder
// made here): the big entries cross part boundaries, over three parts at least.
bool zipSampleSplitSet(const std::string& treeFolder, const std::string& parts);
// The offset of the central directory named by the end record (the archive's local section ends there).
std::uint64_t centralDirectoryOffset(const std::string& archive);
// Cuts the file to `size` bytes.
bool truncateFile(const std::string& path, std::uint64_t size);
// Extends the file by `bytes` zero bytes without writing them (a sparse tail of junk).
bool appendSparseZeros(const std::string& path, std::uint64_t bytes);
// A stored archive holding "big.bin" of `bytes` zero bytes (sparse on disk) and "small.txt".
bool writeBigStoredArchive(const std::string& archive, std::uint64_t bytes);

// Python's zipfile reads every entry of `archive`; name -> bytes, or an empty optional when it fails.
bool readArchive(const std::string& archive, std::vector<SourceFile>& entries, std::string& error);
std::string readFileText(const std::string& path);
std::vector<std::string> folderNames(const std::string& folder);
