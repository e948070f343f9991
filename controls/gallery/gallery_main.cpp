// Renders every control in every state to PNG files so their look can be checked by eye, in page
// mock-ups laid out with the rectangles the wizard uses. Run offscreen:
//   QT_QPA_PLATFORM=offscreen zolvex_controls_gallery <output folder>
// The mock pages are drawings for this check only; the real pages live in shell/.

#include "controls/animate_ctrl.h"
#include "controls/cmd_btn_reset.h"
#include "controls/command_target.h"
#include "controls/hyper_link.h"
#include "controls/menu_resource.h"
#include "controls/resource_ids.h"
#include "controls/resource_images.h"
#include "controls/xcmd_btn.h"
#include "controls/xlist_ctrl.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QTreeWidgetItem>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

QString g_out;

// Right and bottom are exclusive here: ltrb(5, 5, 98, 26) is 93 by 21 pixels. QRect's constructor
// from two points counts both corners in and would give one pixel more each way.
QRect ltrb(int left, int top, int right, int bottom)
{
    return QRect(left, top, right - left, bottom - top);
}

// Ends the whole program with code 1 at the first picture that cannot be saved. The folder must
// exist by now, since save() does not create it.
void write(const QPixmap& pixmap, const QString& name)
{
    const QString path = g_out + QLatin1Char('/') + name;
    if (!pixmap.save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
    std::printf("%s\n", qPrintable(path));
}

QFont pageFont()
{
    QFont font(QStringLiteral("Segoe UI"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(10);
    return font;
}

// The page background every wizard page paints: bands, header band, content box and header text.
class MockPage : public QWidget, public CCommandTarget {
public:
    // The fixed size is what the coordinates in paintEvent and in the render functions count on.
    explicit MockPage(QString header, bool contentBox = true)
        : m_header(std::move(header)), m_contentBox(contentBox)
    {
        setFixedSize(882, 500);
    }
    void onCommand(int commandId) override { std::printf("command %d\n", commandId); }
    // Optional drawing that paintEvent runs last with its own painter, so it lands over the page
    // background and header but under the child widgets, which paint after their parent.
    std::function<void(QPainter&)> extra;

protected:
    bool event(QEvent* event) override
    {
        // Buttons made by button() ask their parent to reset a sibling, so those requests are
        // served first; the rest goes to QWidget.
        return forwardCmdBtnReset(this, event) || QWidget::event(event);
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), QColor(17, 115, 170));
        p.fillRect(QRect(0, 0, width(), 30), QColor(0, 97, 152));
        p.fillRect(QRect(0, height() - 30, width(), 30), QColor(0, 97, 152));
        p.fillRect(ltrb(60, 75, 824, 105), QColor(222, 222, 222));
        if (m_contentBox) {
            p.fillRect(ltrb(60, 105, 824, 420), Qt::white);
        }
        p.setFont(pageFont());
        p.setPen(Qt::black);
        p.drawText(QRect(70, 80, 740, 20), Qt::AlignLeft | Qt::AlignTop, m_header);
        // Pages without extra drawing leave it empty, and calling an empty std::function throws.
        if (extra) {
            extra(p);
        }
    }

private:
    QString m_header;
    bool m_contentBox;
};

// Builds one button and returns it so that the caller can force a state before the grab. `parent`
// owns it. Since resets go through the parent, the parent has to call forwardCmdBtnReset, as
// MockPage and MockDialog do.
CXCmdBtn* button(QWidget* parent, int id, QRect rect, unsigned normal, unsigned hover, unsigned pressed,
                 const QString& caption = QString())
{
    auto* b = new CXCmdBtn(id, rect, parent);
    b->m_nImageNormal = normal;
    b->m_nImageHover = hover;
    b->m_nImagePressed = pressed;
    b->m_bResetViaParent = true;
    b->SetCaption(caption);
    return b;
}

void addCommonControls(QWidget* page, const QString& tip)
{
    const QString menuCaption = QStringLiteral("Menu");
    const QString faqCaption = QStringLiteral("FAQ");
    // Widths follow the caption length, and the FAQ button is placed from the Menu button's left
    // edge. For "Menu", 880 - 32 - 16 = 832 gives 48 pixels; for "FAQ" the edges are 832 - 30 - 36
    // = 766 and 812, giving 46. The button sheet uses the same two widths.
    const int menuLeft = 880 - 8 * int(menuCaption.size()) - 16;
    const int faqRight = menuLeft - 20;
    const int faqLeft = menuLeft - 10 * int(faqCaption.size()) - 36;
    auto* logo = button(page, 365, ltrb(5, 5, 98, 26), ResourceId::kPngLogo, ResourceId::kPngLogo, ResourceId::kPngLogo);
    logo->setEnabled(false);
    button(page, 108, ltrb(menuLeft, 5, 880, 21), ResourceId::kPngMenuNormal, ResourceId::kPngMenuHover,
           ResourceId::kPngMenuPressed, menuCaption);
    button(page, 348, ltrb(faqLeft, 5, faqRight, 21), ResourceId::kPngFaq, ResourceId::kPngFaq, ResourceId::kPngFaq,
           faqCaption);
    auto* tips = button(page, 343, ltrb(506, 480, 850, 496), ResourceId::kPngTips, ResourceId::kPngTips,
                        ResourceId::kPngTips, QStringLiteral("Tips"));
    tips->SetDetail(tip);
    tips->m_bSticky = true;
    button(page, 350, ltrb(10, 480, 26, 496), ResourceId::kPngSocial, ResourceId::kPngSocial, ResourceId::kPngSocial);
}

QLineEdit* pathBox(QWidget* page, const QString& text)
{
    auto* edit = new QLineEdit(page);
    edit->setGeometry(ltrb(108, 200, 658, 226));
    edit->setFont(pageFont());
    edit->setReadOnly(true);
    edit->setText(text);
    return edit;
}

QProgressBar* progress(QWidget* page, int value)
{
    auto* bar = new QProgressBar(page);
    bar->setGeometry(ltrb(110, 310, 648, 340));
    bar->setRange(0, 100);
    bar->setValue(value);
    bar->setTextVisible(false);
    return bar;
}

// `state` runs once the controls exist and just before the grab, so it can look up a button by id
// and change it. The page is never shown on screen: grab() renders it with its children into a
// pixmap.
void renderSelectPage(const QString& name, const std::function<void(QWidget*)>& state)
{
    MockPage page(QStringLiteral("Choose the damaged ZIP archive, or the folder with all parts of a split archive."));
    addCommonControls(&page, QStringLiteral("a split archive is repaired from the folder that holds all its parts."));
    pathBox(&page, QStringLiteral("/home/user/Downloads/holiday photos.zip"));
    button(&page, 367, ltrb(670, 200, 774, 226), ResourceId::kPngButtonNormal, ResourceId::kPngButtonHover,
           ResourceId::kPngButtonPressed, QStringLiteral("Browse"));
    button(&page, 368, ltrb(255, 280, 638, 379), ResourceId::kPngRepairNormal, ResourceId::kPngRepairHover,
           ResourceId::kPngRepairPressed, QStringLiteral("Repair"));
    state(&page);
    write(page.grab(), name);
}

void renderRepairPage()
{
    MockPage page(QStringLiteral("Repairing the archive..."));
    addCommonControls(&page, QStringLiteral("the damaged archive is only read; the repaired copy is a new file."));
    auto* back = button(&page, 120, ltrb(13, 40, 45, 72), ResourceId::kPngBackDisabled, ResourceId::kPngBackHover,
                        ResourceId::kPngBackPressed);
    back->setEnabled(false);
    auto* animation = new CAnimateCtrl(379, ltrb(70, 150, 800, 290), &page);
    animation->open(ResourceId::kAnimRepair);
    // open() leaves frame 0 in place; seek stops any playback and picks frame 14, so the picture
    // does not depend on timing. It needs an animation of at least 15 frames.
    animation->seek(14);
    progress(&page, 46);
    button(&page, 371, ltrb(660, 312, 764, 338), ResourceId::kPngButtonNormal, ResourceId::kPngButtonHover,
           ResourceId::kPngButtonPressed, QStringLiteral("Cancel"));
    write(page.grab(), QStringLiteral("page_repair.png"));
}

// Saves two pictures from one page: the list in the order its rows were added, then the list alone
// after sorting. The content box is left out, as the list fills its place.
void renderPreviewPage()
{
    MockPage page(QStringLiteral("Entries found in the damaged archive"), false);
    page.extra = [](QPainter& p) {
        p.setFont(pageFont());
        p.setPen(Qt::white);
        // drawText with a point takes the baseline; adding the ascent puts the top of the text at
        // y 440.
        p.drawText(QPoint(60, 440 + p.fontMetrics().ascent()), QStringLiteral("Total files: 7"));
    };
    addCommonControls(&page, QStringLiteral("double-click a folder to see what it holds."));
    auto* back = button(&page, 120, ltrb(13, 40, 45, 72), ResourceId::kPngBackNormal, ResourceId::kPngBackHover,
                        ResourceId::kPngBackPressed);
    back->m_bSticky = true;
    auto* next = button(&page, 146, ltrb(835, 426, 868, 458), ResourceId::kPngNextNormal, ResourceId::kPngNextHover,
                        ResourceId::kPngNextPressed);
    // Set directly, since no pointer hovers during an offscreen grab.
    next->m_bHover = true;
    auto* list = new CXListCtrl(377, ltrb(60, 105, 824, 419), &page);
    list->insertColumn(0, QStringLiteral("File Name"), 500);
    list->insertColumn(1, QStringLiteral("File Size (KB)"), 250);
    const QIcon folder(loadBitmapResource(ResourceId::kBmpFolder));
    const QIcon file(loadBitmapResource(ResourceId::kBmpFile));
    list->addRow({QStringLiteral("#Lost Files")}, folder);
    list->addRow({QStringLiteral("docs")}, folder);
    list->addRow({QStringLiteral("photos")}, folder);
    list->addRow({QStringLiteral("readme.txt"), QStringLiteral("9")}, file);
    list->addRow({QStringLiteral("budget.xlsx"), QStringLiteral("10")}, file);
    list->addRow({QStringLiteral("Album.jpg"), QStringLiteral("2048")}, file);
    list->addRow({QStringLiteral("notes"), QStringLiteral("1")}, file);
    // Row 2 is "photos" here, counted from 0. The page is grabbed before the sort below, which
    // could move it.
    list->setCurrentIndex(list->model()->index(2, 0));
    write(page.grab(), QStringLiteral("page_preview.png"));
    list->SortByColumn(1, true);
    write(list->grab(), QStringLiteral("list_sorted_by_size.png"));
}

// Saves two states of the step from two separate pages. The first combines a highlighted, a
// pressed and a hovered button, which one pointer could not produce together.
void renderSavePage()
{
    MockPage page(QStringLiteral("Choose the folder for the repaired archive"));
    addCommonControls(&page, QStringLiteral("the repaired archive gets \"_fixed\" before its extension."));
    auto* back = button(&page, 120, ltrb(13, 40, 45, 72), ResourceId::kPngBackNormal, ResourceId::kPngBackHover,
                        ResourceId::kPngBackPressed);
    back->m_bHighlighted = true;
    pathBox(&page, QStringLiteral("/home/user/Repaired"));
    auto* browse = button(&page, 367, ltrb(670, 200, 774, 226), ResourceId::kPngButtonNormal,
                          ResourceId::kPngButtonHover, ResourceId::kPngButtonPressed, QStringLiteral("Browse"));
    browse->setDown(true);
    auto* save = button(&page, 373, ltrb(255, 280, 638, 379), ResourceId::kPngSaveNormal, ResourceId::kPngSaveHover,
                        ResourceId::kPngSavePressed, QStringLiteral("Save"));
    save->m_bHover = true;
    write(page.grab(), QStringLiteral("page_save.png"));

    // The same page while saving: the idle controls hidden, animation, progress and Cancel shown.
    MockPage saving(QStringLiteral("Saving the repaired archive..."));
    addCommonControls(&saving, QStringLiteral("the repaired archive gets \"_fixed\" before its extension."));
    auto* backSaving = button(&saving, 120, ltrb(13, 40, 45, 72), ResourceId::kPngBackDisabled,
                              ResourceId::kPngBackDisabled, ResourceId::kPngBackPressed);
    backSaving->setEnabled(false);
    auto* animation = new CAnimateCtrl(379, ltrb(70, 150, 800, 290), &saving);
    animation->open(ResourceId::kAnimSave);
    animation->seek(10);
    progress(&saving, 72);
    button(&saving, 371, ltrb(660, 312, 764, 338), ResourceId::kPngButtonNormal, ResourceId::kPngButtonHover,
           ResourceId::kPngButtonPressed, QStringLiteral("Durchsuchen"));
    write(saving.grab(), QStringLiteral("page_saving.png"));
}

// Every face in every state on the ground it is used on, with the texts the layouts place.
void renderButtonSheet()
{
    // One line of the sheet. The table below fills the members by position, so their order
    // matters; the three numbers are image ids.
    struct Row {
        const char* label;
        unsigned normal, hover, pressed;
        QSize size;
        QString caption;
        QString detail;
        bool onWhite;
    };
    const Row rows[] = {
        {"Repair", 315, 314, 316, {383, 99}, QStringLiteral("Repair"), {}, true},
        {"Repair long", 315, 314, 316, {383, 99}, QStringLiteral("Reparieren"), {}, true},
        {"Save", 325, 324, 326, {383, 99}, QStringLiteral("Save"), {}, true},
        {"Browse", 311, 310, 312, {104, 26}, QStringLiteral("Browse"), {}, true},
        {"Cancel long", 311, 310, 312, {104, 26}, QStringLiteral("Durchsuchen"), {}, true},
        {"Two letters", 311, 310, 312, {104, 26}, QStringLiteral("OK"), {}, true},
        {"Back", 112, 111, 113, {32, 32}, {}, {}, false},
        {"Back off", 313, 313, 313, {32, 32}, {}, {}, false},
        {"Next", 331, 330, 332, {33, 32}, {}, {}, false},
        {"Menu", 109, 257, 110, {48, 16}, QStringLiteral("Menu"), {}, false},
        {"FAQ", 233, 233, 233, {46, 16}, QStringLiteral("FAQ"), {}, false},
        {"Tips", 235, 235, 235, {344, 16}, QStringLiteral("Tips"), QStringLiteral("keep a copy."), false},
        {"Social", 276, 276, 276, {16, 16}, {}, {}, false},
        {"Logo", 289, 289, 289, {93, 21}, {}, {}, false},
        {"About OK", 606, 606, 606, {109, 43}, {}, {}, true},
        {"About close", 605, 605, 605, {18, 18}, {}, {}, true},
        {"Tips close", 303, 303, 303, {16, 16}, {}, {}, true},
        {"Tips icon", 337, 337, 337, {24, 24}, {}, {}, true},
    };
    // Wide enough for the widest face: 383 pixels plus 6 of ground on either side is 395.
    const int columnWidth = 400;
    int height = 30;
    for (const Row& row : rows) {
        // Each row takes its face height plus 16, starting at 30, so the first face of 99 puts the
        // second row at 145. The painting code and the button loop repeat this step, and all three
        // must agree for labels and grounds to line up with the buttons.
        height += row.size.height() + 16;
    }
    MockPage sheet(QString(), false);
    sheet.setFixedSize(110 + 4 * columnWidth, height);
    int y = 30;
    const char* const states[] = {"normal", "hover", "pressed", "disabled"};
    sheet.extra = [&](QPainter& p) {
        p.fillRect(sheet.rect(), QColor(17, 115, 170));
        p.setPen(Qt::white);
        p.setFont(pageFont());
        for (int s = 0; s < 4; ++s) {
            p.drawText(QPoint(110 + s * columnWidth, 20), QString::fromLatin1(states[s]));
        }
        // A fresh counter for each paint; `y` has already moved past the last row when the grab
        // runs.
        int rowY = 30;
        for (const Row& row : rows) {
            p.setPen(Qt::white);
            p.drawText(QPoint(6, rowY + 14), QString::fromLatin1(row.label));
            if (row.onWhite) {
                for (int s = 0; s < 4; ++s) {
                    // The ground reaches 6 pixels past the face on each side, leaving 4 of the 16
                    // between neighbouring rows. Images 303 and 337 get the yellow that
                    // renderTipsDialog fills its background with; the others get white.
                    p.fillRect(QRect(104 + s * columnWidth, rowY - 6, row.size.width() + 12, row.size.height() + 12),
                               row.normal == 303 || row.normal == 337 ? QColor(249, 251, 147) : QColor(Qt::white));
                }
            }
            rowY += row.size.height() + 16;
        }
    };
    for (const Row& row : rows) {
        for (int s = 0; s < 4; ++s) {
            // Ids stay unique: `y` grows by at least 32 per row and `s` adds 0 to 3, so the first
            // row has 1030 to 1033 and the second 1145 to 1148.
            auto* b = button(&sheet, 1000 + y + s, QRect(QPoint(110 + s * columnWidth, y), row.size), row.normal,
                             row.hover, row.pressed, row.caption);
            b->SetDetail(row.detail);
            if (s == 1) {
                b->m_bHover = true;
            } else if (s == 2) {
                b->setDown(true);
            } else if (s == 3) {
                b->setEnabled(false);
            }
        }
        y += row.size.height() + 16;
    }
    write(sheet.grab(), QStringLiteral("buttons.png"));
}

// A bare window for the dialog pictures: the caller sets its size and supplies the whole
// background through `paint`. It forwards button resets as MockPage does, so button() works in it
// too.
class MockDialog : public QWidget, public CCommandTarget {
public:
    void onCommand(int commandId) override { std::printf("command %d\n", commandId); }
    std::function<void(QPainter&)> paint;

protected:
    bool event(QEvent* event) override { return forwardCmdBtnReset(this, event) || QWidget::event(event); }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        if (paint) {
            paint(p);
        }
    }
};

void renderAboutDialog()
{
    MockDialog dialog;
    dialog.setFixedSize(435, 190);
    CGdiPlusBitmapResource logo(ResourceId::kPngAboutLogo);
    dialog.paint = [&](QPainter& p) {
        p.fillRect(dialog.rect(), QColor(86, 86, 86));
        p.fillRect(dialog.rect().adjusted(4, 4, -4, -4), Qt::white);
        QFont font = pageFont();
        p.setFont(font);
        p.setPen(QColor(12, 111, 173));
        p.drawText(QPoint(20, 77 + p.fontMetrics().ascent()), QStringLiteral("Version:"));
        p.drawText(QPoint(72, 77 + p.fontMetrics().ascent()), QStringLiteral("1.0.0.0"));
        p.fillRect(QRect(15, 70, dialog.width() - 30, 1), QColor(180, 180, 180));
        p.fillRect(QRect(63, 127, 2, 18), QColor(180, 180, 180));
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        if (!logo.isEmpty()) {
            p.drawImage(QRect(13, 13, 310, 44), *logo.m_pBitmap);
        }
    };
    // At a width of 435 the button spans x 410 to 428, 7 pixels from the right edge and 7 from the
    // top.
    button(&dialog, 2, QRect(dialog.width() - 25, 7, 18, 18), 605, 605, 605);
    button(&dialog, 1, ltrb(308, 135, 417, 178), 606, 606, 606);
    struct LinkRow {
        int id;
        QRect rect;
        const char* text;
    };
    const LinkRow links[] = {
        {601, ltrb(20, 99, 55, 119), "Uninstall"},
        {602, ltrb(20, 126, 60, 146), "Licence"},
        {603, ltrb(70, 126, 170, 146), "Privacy policy"},
        {600, ltrb(20, 151, 120, 171), "www.example.com"},
    };
    for (const LinkRow& row : links) {
        auto* link = new CHyperLink(QString::fromLatin1(row.text), row.id, row.rect, &dialog);
        link->m_bUnderline = true;
        link->m_crUnderlineNormal = link->m_crUnderlineHover = link->m_crUnderlinePressed = QColor(12, 111, 173);
        link->m_crText = QColor(12, 111, 173);
        link->m_crFill = Qt::white;
    }
    // The first grab lets the links size themselves to their texts; the second shows the result.
    dialog.grab();
    write(dialog.grab(), QStringLiteral("about.png"));
}

void renderTipsDialog()
{
    MockDialog dialog;
    dialog.setFixedSize(503, 80);
    const QString tip = QStringLiteral(
        "Tip: choose the folder that holds all parts of a split archive; the repaired copy is one "
        "archive with \"_fixed\" in its name.");
    dialog.paint = [&](QPainter& p) {
        p.fillRect(dialog.rect(), QColor(249, 251, 147));
        p.setFont(pageFont());
        p.setPen(QColor(50, 50, 50));
        // Corners are inclusive: (50, 10) to (453, 80) is 404 pixels wide, where the text wraps.
        // This keeps it clear of the icon, which ends at x 34, and of the close button at 485.
        p.drawText(QRect(QPoint(50, 10), QPoint(dialog.width() - 50, dialog.height())), Qt::TextWordWrap, tip);
    };
    button(&dialog, 1047, ltrb(485, 0, 501, 16), 303, 303, 303);
    auto* icon = button(&dialog, 365, ltrb(10, 5, 34, 29), 337, 337, 337);
    icon->setEnabled(false);
    write(dialog.grab(), QStringLiteral("tips.png"));
}

// Shows a link in its four states side by side, with the flags set by hand in place of mouse
// input.
void renderLinks()
{
    MockDialog panel;
    panel.setFixedSize(520, 60);
    panel.paint = [&](QPainter& p) { p.fillRect(panel.rect(), Qt::white); };
    const char* const states[] = {"normal", "over", "pressed", "disabled"};
    for (int s = 0; s < 4; ++s) {
        auto* link = new CHyperLink(QString::fromLatin1(states[s]) + QStringLiteral(" link"), 600 + s,
                                    QRect(10 + s * 125, 20, 40, 20), &panel);
        link->m_bUnderline = true;
        link->m_crText = QColor(12, 111, 173);
        link->m_crUnderlineNormal = QColor(12, 111, 173);
        link->m_crUnderlineHover = QColor(230, 120, 20);
        link->m_crUnderlinePressed = QColor(200, 30, 30);
        link->m_bOver = s == 1 || s == 2;
        link->m_bPressed = s == 2;
        link->setEnabled(s != 3);
    }
    panel.grab();
    write(panel.grab(), QStringLiteral("links.png"));
}

// Saves the main menu, its language submenu with two different icons on one entry, and the browse
// menu. None of them is popped up, so each one's size has to be set before it is grabbed.
void renderMenus()
{
    QWidget host;
    QMenu* main = loadMenuResource(ResourceId::kMenuMain, &host);
    const struct {
        int command;
        unsigned bitmap;
    } icons[] = {
        {MenuCommand::kHelp, ResourceId::kBmpMenuHelp},
        {MenuCommand::kSupport, ResourceId::kBmpMenuSupport},
        {MenuCommand::kUpdate, ResourceId::kBmpMenuUpdate},
        {MenuCommand::kAbout, ResourceId::kBmpMenuAbout},
        {MenuCommand::kEnglish, ResourceId::kBmpLanguageChecked},
    };
    for (const auto& icon : icons) {
        // The action is used directly, so each command in the table must exist in the menu.
        findMenuCommand(main, icon.command)->setIcon(QIcon(loadBitmapResource(icon.bitmap)));
    }
    main->ensurePolished();
    main->adjustSize();
    write(main->grab(), QStringLiteral("menu_main.png"));
    // Relies on the first action of the main menu being the one that opens the language submenu.
    QMenu* language = QMenu::menuInAction(main->actions().first());
    language->adjustSize();
    write(language->grab(), QStringLiteral("menu_language_checked.png"));
    findMenuCommand(main, MenuCommand::kEnglish)->setIcon(QIcon(loadBitmapResource(ResourceId::kBmpLanguageUnchecked)));
    write(language->grab(), QStringLiteral("menu_language_unchecked.png"));
    QMenu* browse = loadMenuResource(ResourceId::kMenuBrowse, &host);
    findMenuCommand(browse, MenuCommand::kBrowseFile)->setIcon(QIcon(loadBitmapResource(ResourceId::kBmpFile)));
    findMenuCommand(browse, MenuCommand::kBrowseFolder)->setIcon(QIcon(loadBitmapResource(ResourceId::kBmpFolder)));
    browse->adjustSize();
    write(browse->grab(), QStringLiteral("menu_browse.png"));
}

// Puts every fourth frame of an animation on one contact sheet, two to a row. Ends the program
// with code 1 when the animation does not open.
void renderAnimation(unsigned id)
{
    QWidget probe;
    // Declared after its parent, so it is destroyed first and detaches itself; the other way round
    // the parent would delete an object on the stack.
    CAnimateCtrl animation(0, QRect(0, 0, 480, 110), &probe);
    if (!animation.open(id)) {
        std::fprintf(stderr, "animation %u does not open\n", id);
        std::exit(1);
    }
    // Rounded up, so frame 0 is shown even for a short animation: 10 frames give 13 / 4 = 3
    // pictures, frames 0, 4 and 8, on 2 rows. The last index, (shown - 1) * 4, stays below the
    // frame count.
    const int shown = (animation.frameCount() + 3) / 4;
    const QSize frame = animation.frameSize();
    QPixmap strip(frame.width() * 2, frame.height() * ((shown + 1) / 2));
    strip.fill(Qt::white);
    QPainter p(&strip);
    for (int i = 0; i < shown; ++i) {
        animation.seek(i * 4);
        const QPoint at((i % 2) * frame.width(), (i / 2) * frame.height());
        // Without the DrawWindowBackground flag the window background is left out, so transparent
        // parts of a frame show the white strip.
        animation.render(&p, at, QRegion(), QWidget::DrawChildren);
        p.setPen(QColor(200, 200, 200));
        // A one-pixel outline drawn by drawRect covers one pixel more than the rectangle's size;
        // the cut keeps it inside its cell.
        p.drawRect(QRect(at, frame).adjusted(0, 0, -1, -1));
    }
    p.end();
    write(strip, QStringLiteral("animation_%1.png").arg(id));
}

// Shows the program icon at seven sizes in a row. The sizes add up to 568, and with the 10-pixel
// gaps the last one runs from x 380 to 636, inside the 660 wide sheet.
void renderIcon()
{
    const QIcon icon = loadIconResource(ResourceId::kIconProgram);
    QPixmap sheet(660, 272);
    sheet.fill(QColor(240, 240, 240));
    QPainter p(&sheet);
    int x = 8;
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        p.drawPixmap(QPoint(x, 8), icon.pixmap(size));
        x += size + 10;
    }
    p.end();
    write(sheet, QStringLiteral("icon.png"));
}

// The small drawings at four times their size, on the grounds they are used on, to check details.
void renderZoomedFaces()
{
    struct Item {
        QString path;
        QColor ground;
    };
    const QColor band(0, 97, 152);
    const QColor page(17, 115, 170);
    const QColor tips(249, 251, 147);
    const QList<Item> items = {
        {pngResourcePath(109), band}, {pngResourcePath(257), band}, {pngResourcePath(110), band},
        {pngResourcePath(233), band}, {pngResourcePath(235), band}, {pngResourcePath(276), band},
        {pngResourcePath(112), page}, {pngResourcePath(111), page}, {pngResourcePath(113), page},
        {pngResourcePath(313), page}, {pngResourcePath(331), page}, {pngResourcePath(330), page},
        {pngResourcePath(332), page}, {pngResourcePath(303), tips}, {pngResourcePath(337), tips},
        {pngResourcePath(605), Qt::white}, {bitmapResourcePath(328), Qt::white}, {bitmapResourcePath(329), Qt::white},
        {bitmapResourcePath(121), Qt::white}, {bitmapResourcePath(122), Qt::white}, {bitmapResourcePath(123), Qt::white},
        {bitmapResourcePath(338), Qt::white}, {bitmapResourcePath(1055), Qt::white}, {bitmapResourcePath(299), Qt::white},
    };
    constexpr int kZoom = 4;
    // A cell holds 40 source pixels across. The ground painted in it is inset by 4 on each side,
    // which leaves 152 pixels, or 38 source pixels.
    constexpr int kCell = 40 * kZoom;
    // Rows are rounded up: 24 items give 30 / 7 = 4 rows, the last with 3 items.
    QPixmap sheet(kCell * 7, kCell * ((items.size() + 6) / 7));
    sheet.fill(QColor(90, 90, 90));
    QPainter p(&sheet);
    for (int i = 0; i < items.size(); ++i) {
        const QImage image(items[i].path);
        const QRect cell((i % 7) * kCell, (i / 7) * kCell, kCell, kCell);
        p.fillRect(cell.adjusted(4, 4, -4, -4), items[i].ground);
        const QSize size = image.size() * kZoom;
        // Centred: a 16-pixel image becomes 64 and in the first cell starts at 79 - 32 = 47.
        const QRect target(cell.center() - QPoint(size.width() / 2, size.height() / 2), size);
        // Without the smoothing hint each source pixel becomes a plain 4 by 4 block, so details
        // can be checked.
        p.drawImage(target, image);
    }
    p.end();
    write(sheet, QStringLiteral("small_faces_zoomed.png"));
}

} // namespace

// Returns 0 when all pictures are written and 2 on a usage error; a picture that fails ends the
// program with 1 from inside a helper. The render functions share nothing but the output folder,
// which has to be set first.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Tested after QApplication is built, because it removes Qt's own options from argc and argv:
    // `-platform offscreen out` leaves the folder as the one argument.
    if (argc != 2) {
        std::fprintf(stderr, "usage: zolvex_controls_gallery <output folder>\n");
        return 2;
    }
    g_out = QString::fromLocal8Bit(argv[1]);
    // Creates missing parent folders too; an existing folder is fine. A failure shows up at the
    // first write().
    QDir().mkpath(g_out);
    renderButtonSheet();
    renderSelectPage(QStringLiteral("page_select.png"), [](QWidget*) {});
    renderSelectPage(QStringLiteral("page_select_repair_hover.png"), [](QWidget* page) {
        findCommandButton(page, 368)->m_bHover = true;
    });
    renderRepairPage();
    renderPreviewPage();
    renderSavePage();
    renderAboutDialog();
    renderTipsDialog();
    renderLinks();
    renderMenus();
    renderAnimation(ResourceId::kAnimRepair);
    renderAnimation(ResourceId::kAnimSave);
    renderIcon();
    renderZoomedFaces();
    return 0;
}
