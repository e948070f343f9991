/*
 * Runs the real main frame inside the test process, with a program folder of its own and scripted
 * dialogs, and supplies the archives and file trees that such tests need. A test constructs a
 * WizardDriver, calls start(), queues answers, then clicks buttons and waits for a page or for the
 * worker to finish. Answers must be queued before the click that opens their dialog, because the
 * scripted dialogs return at once. The free functions write a known set of files, pack it with
 * external tools, damage or enlarge archives, and read results back for comparison.
 */
#include "tests/shell/wizard_driver.h"

#include "controls/menu_resource.h"
#include "controls/xcmd_btn.h"
#include "controls/xlist_ctrl.h"
#include "shell/page_layout.h"
#include "shell/app_paths.h"
#include "shell/main_frame.h"
#include "shell/page_layout.h"
#include "shell/select_page.h"
#include "shell/wizard_dialogs.h"
#include "shell/wizard_pages.h"
#include "tests/support/tools.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QSet>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

// Stands in for the user: each kind of dialog takes its next answer from the front of its own
// queue, and what was shown is recorded for the test to inspect. WizardDriver owns the object and
// fills the queues.
class ScriptedDialogs : public WizardDialogs {
public:
    std::deque<QString> files;
    std::deque<QString> folders;
    std::deque<int> menuCommands;
    std::deque<MessageAnswer> answers;
    std::function<void()> questionHook;
    QList<ShownMessage> shown;
    QStringList titles;
    QStringList startFolders;
    CMainFrame* frame = nullptr;

    QString chooseFile(QWidget*, const QString&, const QString& startFolder) override
    {
        startFolders.append(startFolder);
        return take(files);
    }

    QString chooseFolder(QWidget*, const QString& title, const QString& startFolder) override
    {
        titles.append(title);
        startFolders.append(startFolder);
        return take(folders);
    }

    MessageAnswer showMessage(QWidget* owner, const QString& text, const QString& title, MessageIcon icon) override
    {
        // The last field is true only if the message belongs to the main frame itself; it is false
        // for a null owner or another widget.
        shown.append({text, title, icon, owner, owner && owner == frame});
        if (icon != MessageIcon::Question)
            return MessageAnswer::Ok;
        // The hook runs before the queue is looked at, so it can still queue the answer to this
        // very question, or act while the question is open. It stays set and runs for later
        // questions too.
        if (questionHook)
            questionHook();
        if (answers.empty()) {
            // An unscripted question is a test fault; No changes the least.
            qWarning("unscripted question: %s", qPrintable(text));
            return MessageAnswer::No;
        }
        MessageAnswer answer = answers.front();
        answers.pop_front();
        return answer;
    }

    QAction* popupMenu(QMenu* menu, const QPoint&, bool) override
    {
        // Only the latest menu is kept, and it is recorded even when no command is queued and the
        // menu counts as dismissed.
        lastMenu.clear();
        recordMenu(menu, QString());
        if (menuCommands.empty())
            return nullptr;
        int command = menuCommands.front();
        menuCommands.pop_front();
        return findMenuCommand(menu, command);
    }

    QList<ShownMenuItem> lastMenu;

private:
    // Walks depth first: a submenu is listed by its title with command 0, followed by its items,
    // whose `within` is that title. Items of the top menu have an empty `within`, and separators
    // are left out.
    void recordMenu(const QMenu* menu, const QString& within)
    {
        for (QAction* action : menu->actions()) {
            if (const QMenu* sub = QMenu::menuInAction(action)) {
                lastMenu.append({action->text(), within, 0, false});
                recordMenu(sub, action->text());
            } else if (!action->isSeparator()) {
                lastMenu.append({action->text(), within, menuCommandOf(action), action->isChecked()});
            }
        }
    }

    // An empty queue gives a null string, which stands for a cancelled chooser.
    static QString take(std::deque<QString>& queue)
    {
        if (queue.empty())
            return {};
        QString value = queue.front();
        queue.pop_front();
        return value;
    }
};

namespace {

// Paired by index with kLanguageNames, so both lists must keep the same order, and that list needs
// at least as many entries as this one.
const char* const kLanguagePrefixes[] = {"EN", "FR", "DE", "IT", "ES"};

// The keys of the shipped English file, plus those only the engine reads; with each, whether its
// English text has a "%1" to fill.
QStringList languageKeys(QSet<QString>* withPlaceholder = nullptr)
{
    QStringList keys = {"IDS_SOURCECHANGED", "IDS_CREATEDFAILED", "IDS_FAILEDFILE", "IDS_WORD9"};
    std::ifstream english(std::string(ZOLVEX_SOURCE_DIR) + "/resources/Lang/English.INI");
    std::string line;
    while (std::getline(english, line)) {
        // Section headers, comments and blank lines fail this test. The search for "%1" starts at
        // the equals sign, so only the text counts and not the key.
        std::size_t equals = line.find('=');
        if (line.rfind("IDS_", 0) == 0 && equals != std::string::npos) {
            keys.append(QString::fromStdString(line.substr(0, equals)).trimmed());
            if (withPlaceholder && line.find("%1", equals) != std::string::npos)
                withPlaceholder->insert(keys.last());
        }
    }
    // The keys listed by hand may also be in the file; each must be written once per language.
    keys.removeDuplicates();
    return keys;
}

bool writeText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

} // namespace

// Turns a text of the generated languages back into its key: "EN:IDS_WORD5 photo.zip" has its
// colon at index 2, and what follows up to the first space is "IDS_WORD5". Any other text, such as
// a real translation, comes back whole, detail lines included.
QString keyOfText(const QString& text)
{
    // The first line: a message's detail lines (a file, a count) follow under its text.
    const QString first = text.section(u'\n', 0, 0);
    const qsizetype colon = first.indexOf(u':');
    if (colon == 2 && first.mid(colon + 1).startsWith(QLatin1String("IDS_")))
        return first.mid(colon + 1).section(u' ', 0, 0);
    return text;
}

// Builds the program folder before initAppPaths is called on it. With realTexts the shipped
// language and tips files are copied; otherwise each language gets generated texts that name their
// language and key, which keyOfText can read back.
WizardDriver::WizardDriver(bool realTexts) : m_dialogs(std::make_unique<ScriptedDialogs>())
{
    const std::string program = programFolder();
    fs::create_directories(program + "/Lang");
    fs::create_directories(m_folder.file("config"));
    if (realTexts) {
        for (const auto& entry : fs::directory_iterator(std::string(ZOLVEX_SOURCE_DIR) + "/resources/Lang"))
            fs::copy_file(entry.path(), program + "/Lang/" + entry.path().filename().string());
        // The tips of every language.
        for (const auto& entry : fs::directory_iterator(std::string(ZOLVEX_SOURCE_DIR) + "/resources")) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("Tips.", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".Txt")
                fs::copy_file(entry.path(), program + "/" + name);
        }
    } else {
        QSet<QString> withPlaceholder;
        const QStringList keys = languageKeys(&withPlaceholder);
        for (std::size_t index = 0; index < std::size(kLanguagePrefixes); ++index) {
            std::string text = "[Zelmaro]\n";
            // A key with a placeholder becomes, for example, "IDS_FAILEDFILE=EN:IDS_FAILEDFILE
            // %1". The space before %1 lets keyOfText cut off whatever value is filled in.
            for (const QString& key : keys)
                text += key.toStdString() + "=" + kLanguagePrefixes[index] + ":" + key.toStdString()
                    + (withPlaceholder.contains(key) ? " %1" : "") + "\n";
            writeText(program + "/Lang/" + std::string(kLanguageNames[index]) + ".INI", text);
        }
    }
    // Must be read before the chdir below. If it fails, the stored folder stays empty and the
    // destructor does not try to go back.
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd))
        m_previousWorkingFolder = cwd;
    // The tips file is read from the working folder.
    if (::chdir(program.c_str()) != 0)
        qWarning("cannot enter %s", program.c_str());
    initAppPaths(program, m_folder.file("config"));
    setWizardDialogs(m_dialogs.get());
}

// The order matters: the worker ends first, then the frame goes, then pending deletions run, and
// only then are the dialogs uninstalled, so a message shown during teardown still reaches the
// script. The working folder is restored last.
WizardDriver::~WizardDriver()
{
    // The result is ignored: after 20 seconds teardown goes on even if a worker is still busy.
    waitForIdle(20000);
    m_frame.reset();
    // Let deleted pages and their hosts go while this folder still exists.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 150)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // processEvents does not reliably carry out deleteLater() requests made outside a running
    // event loop, so they are delivered explicitly here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    setWizardDialogs(nullptr);
    if (!m_previousWorkingFolder.empty() && ::chdir(m_previousWorkingFolder.c_str()) != 0)
        qWarning("cannot return to %s", m_previousWorkingFolder.c_str());
}

// Only a failed create() makes this return false. The wait gives the window up to five seconds to
// appear, but its outcome does not change the result.
bool WizardDriver::start(const QString& startupFileName)
{
    registerWizardPages();
    m_frame = std::make_unique<CMainFrame>(startupFileName);
    // Set before create(), so that messages shown during creation are already matched against the
    // frame.
    m_dialogs->frame = m_frame.get();
    if (!m_frame->create())
        return false;
    m_frame->show();
    return QTest::qWaitForWindowExposed(m_frame.get(), 5000) || true;
}

CWizardPage* WizardDriver::page() const { return m_frame ? m_frame->currentPage() : nullptr; }

// Gives 0 when there is no frame or no current page.
int WizardDriver::pageId() const
{
    CWizardPage* current = page();
    return current ? current->controlId() : 0;
}

// Finds the button by its object name, so id 12 means "button_12". Only direct children of the
// current page are searched, which keeps buttons of nested widgets out.
CXCmdBtn* WizardDriver::button(int controlId) const
{
    CWizardPage* current = page();
    if (!current)
        return nullptr;
    return current->findChild<CXCmdBtn*>(QStringLiteral("button_%1").arg(controlId), Qt::FindDirectChildrenOnly);
}

// True says that the button exists and was sent the click, not that it reacted. The click is
// handled before this returns, including any scripted dialog it opens.
bool WizardDriver::click(int controlId)
{
    CXCmdBtn* target = button(controlId);
    if (!target)
        return false;
    QTest::mouseClick(target, Qt::LeftButton, {}, target->rect().center());
    return true;
}

void WizardDriver::answerFile(const QString& path) { m_dialogs->files.push_back(path); }
void WizardDriver::answerFolder(const QString& path) { m_dialogs->folders.push_back(path); }
void WizardDriver::answerMenu(int command) { m_dialogs->menuCommands.push_back(command); }
void WizardDriver::answerQuestion(MessageAnswer answer) { m_dialogs->answers.push_back(answer); }
void WizardDriver::onQuestion(std::function<void()> hook) { m_dialogs->questionHook = std::move(hook); }
const QList<ShownMessage>& WizardDriver::messages() const { return m_dialogs->shown; }
void WizardDriver::clearMessages() { m_dialogs->shown.clear(); }
QStringList WizardDriver::folderTitles() const { return m_dialogs->titles; }
QStringList WizardDriver::chooserStartFolders() const { return m_dialogs->startFolders; }
const QList<ShownMenuItem>& WizardDriver::lastMenu() const { return m_dialogs->lastMenu; }

// One entry per message, in the order shown and with repeats kept; messages that are not key texts
// appear as their full text.
QStringList WizardDriver::messageKeys() const
{
    QStringList keys;
    for (const ShownMessage& message : m_dialogs->shown)
        keys.append(keyOfText(message.text));
    return keys;
}

// Goes through the Browse menu as a user would: the menu command and the path are queued first,
// because the click on Browse uses both before it returns. On the wrong page it fails before
// queuing anything, so no stale answer is left for a later dialog.
bool WizardDriver::chooseArchiveAndRepair(const QString& path, bool partsFolder)
{
    if (pageId() != kPageIdSelect)
        return false;
    answerMenu(partsFolder ? MenuCommand::kBrowseFolder : MenuCommand::kBrowseFile);
    if (partsFolder)
        answerFolder(path);
    else
        answerFile(path);
    if (!click(kIdBrowse))
        return false;
    auto* select = pageAs<CBaseWndStep>();
    // Repair is clicked only if the path box shows exactly the chosen path; a path the page
    // rewrites in any way counts as a failure.
    if (!select || select->pathBox()->text() != path)
        return false;
    return click(kIdRepair);
}

// The page must be both current and visible. While there is no page, pageId() is 0 and the first
// test alone keeps the loop going, so page() is not dereferenced; wantedPageId must therefore not
// be 0.
bool WizardDriver::waitForPage(int wantedPageId, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (pageId() != wantedPageId || !page()->isVisible()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qWait(5);
    }
    return true;
}

bool WizardDriver::waitForIdle(int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    // A worker is registered only beside its page, as the frame sees it when asked to close.
    while (m_frame->currentPage() && m_frame->currentPage()->workerRunning()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QTest::qWait(10);
    }
    return true;
}

// The name must match the first column of exactly one row. With two matches or none it returns
// false without clicking, so a test cannot act on the wrong row.
bool doubleClickListRow(CXListCtrl* list, const QString& name)
{
    int found = -1;
    for (int row = 0; row < list->rowCount(); ++row) {
        if (list->rowText(row, 0) != name)
            continue;
        if (found >= 0)
            return false;
        found = row;
    }
    if (found < 0)
        return false;
    // Scrolling comes before rowRect is read: the click position is in viewport coordinates, and a
    // row out of view has no point there to click.
    list->scrollTo(list->model()->index(found, 0));
    const QPoint centre = list->rowRect(found).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, centre);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, centre);
    return true;
}

// The fixed seed makes every call return the same bytes, so a list made here matches a tree
// written from an earlier call. The bytes are drawn in list order, so adding or resizing a random
// entry changes the content of those after it. A name ending in "/" is a folder.
std::vector<SourceFile> sampleFiles()
{
    std::mt19937 random(20261221);
    auto bytes = [&random](std::size_t count) {
        std::string text(count, '\0');
        for (char& c : text)
            c = static_cast<char>(random() & 0xFF);
        return text;
    };
    // Random bytes do not compress: the entries keep their size and the sizes in KB are predictable.
    return {
        {"readme.txt", "A small text file that every repair must bring back.\n"},
        {"photos/", ""},
        {"photos/beach.jpg", bytes(150000)},
        {"photos/2020/", ""},
        {"photos/2020/snow.jpg", bytes(70000)},
        {"notes.md", bytes(5000)},
        {"empty.dat", ""},
    };
}

// A trailing slash marks a folder; anything else is a file whose parent folders are created as
// needed, so a list may leave its folders out. Existing files are overwritten.
bool writeSourceTree(const std::string& folder, const std::vector<SourceFile>& files)
{
    for (const SourceFile& file : files) {
        const std::string path = folder + "/" + file.name;
        if (!file.name.empty() && file.name.back() == '/') {
            fs::create_directories(path);
            continue;
        }
        fs::create_directories(fs::path(path).parent_path());
        if (!writeText(path, file.bytes))
            return false;
    }
    return true;
}

// Names are passed relative to treeFolder, which is the tool's working folder, so `archive` should
// be an absolute path. Without -r a named folder adds just its own entry, which leaves the list in
// full control of the content. zip updates an archive that already exists, so use a new path for a
// fresh one.
bool zipTree(const std::string& treeFolder, const std::string& archive, const std::vector<SourceFile>& files,
             bool stored, const std::vector<std::string>& extraArguments)
{
    std::vector<std::string> argv = {"zip", "-q", "-X"};
    if (stored)
        argv.push_back("-0");
    argv.insert(argv.end(), extraArguments.begin(), extraArguments.end());
    argv.push_back(archive);
    // Every folder and file named, in a fixed order with folders before their files.
    for (const SourceFile& file : files)
        argv.push_back(file.name);
    ToolOptions options;
    options.workingFolder = treeFolder;
    ToolResult result = runTool(argv, options);
    if (!result.ok())
        qWarning("zip failed: %s", result.output.c_str());
    return result.ok();
}

// treeFolder must already hold the files of sampleFiles(). Their 225000 random bytes fill three
// parts of 65536 bytes, album.z01 to album.z03, and the rest goes into album.zip; finding
// album.z03 shows that the split took place.
bool zipSampleSplitSet(const std::string& treeFolder, const std::string& parts)
{
    std::error_code error;
    fs::create_directories(parts, error);
    return !error && zipTree(treeFolder, parts + "/album.zip", sampleFiles(), false, {"-s", "64k"})
        && fs::exists(parts + "/album.z03");
}

// Reads the central directory's position from the ZIP end record, or returns 0 if no complete
// record is found. An archive without entries can also give 0.
std::uint64_t centralDirectoryOffset(const std::string& archive)
{
    // The end record lies in the last 22 + 65535 bytes (its comment is at most 65535 bytes long).
    std::ifstream in(archive, std::ios::binary | std::ios::ate);
    const std::streamoff size = in.tellg();
    const std::streamoff tail = std::min<std::streamoff>(size, 22 + 65535);
    std::string bytes(static_cast<std::size_t>(tail), '\0');
    in.seekg(size - tail);
    in.read(bytes.data(), tail);
    // Searches from the back for the last signature. The record needs 22 bytes after that point,
    // which keeps the read at offset 16 inside the buffer.
    const std::size_t end = bytes.rfind(std::string("PK\x05\x06", 4));
    if (end == std::string::npos || end + 22 > bytes.size())
        return 0;
    std::uint64_t offset = 0;
    // The field is little-endian, so it is read from its highest byte down: the bytes 10 02 00 00
    // give 0, 0, 0x02 and then 0x0210, which is 528.
    for (int i = 3; i >= 0; --i)
        offset = (offset << 8) | static_cast<unsigned char>(bytes[end + 16 + static_cast<std::size_t>(i)]);
    return offset;
}

// Also lengthens a file when `size` is beyond its end; the added bytes read as zeros.
bool truncateFile(const std::string& path, std::uint64_t size)
{
    return ::truncate(path.c_str(), static_cast<off_t>(size)) == 0;
}

// Growing by truncate writes no data, so on file systems with sparse files even a huge addition
// takes hardly any space or time. A file of 100 bytes with 4096 added becomes 4196 bytes long.
bool appendSparseZeros(const std::string& path, std::uint64_t bytes)
{
    std::error_code error;
    const std::uint64_t size = fs::file_size(path, error);
    return !error && truncateFile(path, size + bytes);
}

// Writes a ZIP with one large stored entry of zeros and a small one after it, without writing the
// zeros: the script computes their CRC in pieces of 1 MiB and seeks over the data. For 1000 bytes,
// the first header and name take 37, so the second entry starts at 1037 and the directory at 1107.
// Sizes and offsets are 32-bit fields; a value that does not fit makes the script fail and the
// result false.
bool writeBigStoredArchive(const std::string& archive, std::uint64_t bytes)
{
    static const char* const kProgram = R"(
import struct, sys, zlib
path, size = sys.argv[1], int(sys.argv[2])
crc, chunk, left = 0, bytes(1 << 20), size
while left:
    part = min(left, len(chunk)); crc = zlib.crc32(chunk[:part], crc); left -= part
small = b"a small file after the big one\n"
def local(name, crc, size):
    return struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, 0, 0x6000, 0x5A21, crc, size, size, len(name), 0) + name
def central(name, crc, size, offset):
    return struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 20, 0, 0, 0x6000, 0x5A21, crc, size, size,
                       len(name), 0, 0, 0, 0, 0, offset) + name
with open(path, 'wb') as out:
    out.write(local(b'big.bin', crc, size))
    out.seek(size, 1)          # the data: a hole of zeros
    second = out.tell()
    out.write(local(b'small.txt', zlib.crc32(small), len(small)) + small)
    start = out.tell()
    directory = central(b'big.bin', crc, size, 0) + central(b'small.txt', zlib.crc32(small), len(small), second)
    out.write(directory)
    out.write(struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 2, 2, len(directory), start, 0))
)";
    ToolResult result = runPython(kProgram, {archive, std::to_string(bytes)});
    if (!result.ok())
        qWarning("python failed: %s", result.output.c_str());
    return result.ok();
}

// A damaged entry raises an error in Python and fails the whole read. `entries` is then left as it
// was and `error` holds the tool's output; on success `entries` is replaced and `error` is not
// touched.
bool readArchive(const std::string& archive, std::vector<SourceFile>& entries, std::string& error)
{
    // Each entry as its name, a tab, and its bytes in hex: Python's zipfile checks CRC-32 and sizes.
    static const char* const kProgram = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as archive:
    for info in archive.infolist():
        print(info.filename + "\t" + archive.read(info).hex())
)";
    ToolResult result = runPython(kProgram, {archive});
    if (!result.ok()) {
        error = result.output;
        return false;
    }
    entries.clear();
    std::istringstream lines(result.output);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t tab = line.find('\t');
        // Lines without a tab are not entries and are skipped.
        if (tab == std::string::npos)
            continue;
        SourceFile entry{line.substr(0, tab), {}};
        const std::string hex = line.substr(tab + 1);
        // Two hex digits make one byte, so "4142" becomes "AB". Folders and empty files have no
        // digits and keep empty bytes.
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
            entry.bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        entries.push_back(std::move(entry));
    }
    return true;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string readFileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Lists files and subfolders directly inside the folder, without descending. The names are sorted
// because directory_iterator promises no order; a folder that cannot be read gives an empty list.
std::vector<std::string> folderNames(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}
