#include "shell/preview_page.h"

#include "controls/resource_ids.h"
#include "controls/resource_images.h"
#include "controls/xcmd_btn.h"
#include "controls/xlist_ctrl.h"
#include "scan/entry_table.h"
#include "rebuild/save_run.h"
#include "salvage/salvage_plan.h"
#include "scan/repair_session.h"
#include "shell/app_paths.h"
#include "shell/main_frame.h"

#include <QBitmap>
#include <QIcon>
#include <QPainter>

namespace {

CXCmdBtn* makeArrow(int id, const QRect& rect, unsigned normal, unsigned hover, unsigned pressed, QWidget* page)
{
    auto* button = new CXCmdBtn(id, rect, page);
    button->m_nImageNormal = normal;
    button->m_nImageHover = hover;
    button->m_nImagePressed = pressed;
    button->m_bSticky = true;
    button->m_bResetViaParent = true;
    return button;
}

// A row image from its 16 x 16 bitmap with black as the mask colour, at the list's two sizes (32 x 32
// for the large view, 16 x 16 for the rows).
QIcon rowIcon(unsigned bitmapId)
{
    QPixmap bitmap = loadBitmapResource(bitmapId);
    if (bitmap.isNull())
        return {};
    bitmap.setMask(bitmap.createMaskFromColor(Qt::black));
    QIcon icon;
    icon.addPixmap(bitmap);
    icon.addPixmap(bitmap.scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    return icon;
}

} // namespace

CPreviewPage::CPreviewPage(CMainFrame& frame) : CWizardPage(frame, kPageIdPreview), m_session(frame.repairSession()) {}

const RecoveredEntryTable& CPreviewPage::table() const
{
    // What the repaired archive will hold (the salvaged pieces in place of their damaged records);
    // without a session (the step shown on its own) the page lists nothing.
    static const RecoveredEntryTable kNoEntries;
    return m_session ? entriesToShow(*m_session) : kNoEntries;
}

CPreviewPage::~CPreviewPage() = default;

bool CPreviewPage::create()
{
    m_pBack = makeArrow(PreviewPageId::kBack, edgeRect(13, 40, 45, 72), ResourceId::kPngBackNormal, ResourceId::kPngBackHover,
        ResourceId::kPngBackPressed, this);
    m_pNext = makeArrow(PreviewPageId::kNext, edgeRect(835, 426, 868, 458), ResourceId::kPngNextNormal, ResourceId::kPngNextHover,
        ResourceId::kPngNextPressed, this);

    m_strHeader = shellText("IDS_CTEXT3", 1000);

    if (!common().createTipsButton() || !common().createLogo() || !common().createMenuAndFaq(0, 0))
        return false;

    m_pList = new CXListCtrl(PreviewPageId::kList, edgeRect(60, 105, 824, 419), this);
    m_pList->insertColumn(0, shellText("IDS_COLUMN_NAME", 1000), 500);
    m_pList->insertColumn(1, shellText("IDS_COLUMN_SIZE", 1000), 250);
    m_pList->setIconSize(QSize(16, 16));
    m_folderIcon = rowIcon(ResourceId::kBmpFolder);
    m_fileIcon = rowIcon(ResourceId::kBmpFile);
    connect(m_pList, &CXListCtrl::listDoubleClicked, this, &CPreviewPage::openFocusedRow);

    // The repair worker sorted the table into folders before it sent the preview step; a page shown
    // without that (a test's own table) sorts it now.
    m_index = frame().takePreviewIndex();
    if (!m_index || &m_index->table() != &table())
        m_index = std::make_shared<const PreviewIndex>(table());
    m_nDepth = 0;
    m_folderKeys.clear();
    showView(m_index->topLevel());

    m_strCount = QString::number(m_session ? m_session->entries.count() : 0);
    m_fRequiredKilobytes = requiredKilobytesFor(table());

    if (!common().createSocialButton())
        return false;
    m_strTotals = readTotalsText();

    fixFrameStyle();
    return true;
}

QString CPreviewPage::readTotalsText() const
{
    const QString label = shellText("IDS_TOTALFILES", 1000);
    // "Label: count"; a translation that brings its own colon (French sets it off with a space) keeps
    // it instead of getting a second one.
    if (label.trimmed().endsWith(u':'))
        return QStringLiteral("%1 %2").arg(label.trimmed(), m_strCount);
    return QStringLiteral("%1: %2").arg(label, m_strCount);
}

void CPreviewPage::refreshTexts()
{
    common().refreshTexts();
    m_strHeader = shellText("IDS_CTEXT3", 1000);
    m_strTotals = readTotalsText();
    m_pList->setColumnHeading(0, shellText("IDS_COLUMN_NAME", 1000));
    m_pList->setColumnHeading(1, shellText("IDS_COLUMN_SIZE", 1000));
    update();
}

void CPreviewPage::onPageCommand(int commandId)
{
    if (commandId == PreviewPageId::kBack)
        frame().sendCommand(kCommandSelectStep);
    else if (commandId == PreviewPageId::kNext)
        frame().sendCommand(kCommandSaveStep);
}

void CPreviewPage::openFocusedRow()
{
    if (retired())
        return;
    const int row = m_pList->sourceRow(m_pList->focusedRow());
    if (row < 0 || !m_rows)
        return;
    const PreviewIndex::Row& shown = m_rows->row(row);
    if (shown.kind == PreviewIndex::RowKind::ParentFolder) {
        if (m_nDepth == 0)
            return;
        --m_nDepth;
        m_folderKeys.pop_back();
        showView(m_nDepth == 0 ? m_index->topLevel() : m_index->folder(m_folderKeys.back()));
        return;
    }
    if (!previewRowOpens({m_index->nameText(shown), m_index->isFolderRow(shown), m_index->sizeText(shown)}))
        return;
    std::string key = m_nDepth == 0 ? std::string() : m_folderKeys.back();
    key.append(m_index->nameBytes(shown));
    key.push_back('/');
    ++m_nDepth;
    m_folderKeys.push_back(std::move(key));
    showView(m_index->folder(m_folderKeys.back()));
}

void CPreviewPage::showView(const PreviewIndex::View& view)
{
    m_rows = std::make_shared<const PreviewListRows>(m_index, view, m_folderIcon, m_fileIcon);
    m_pList->setRows(m_rows);
}

void CPreviewPage::paintPage(QPainter& painter)
{
    CWizardPage::paintPage(painter);
    painter.setFont(pageFont());
    painter.setPen(Qt::white);
    painter.drawText(QRect(60, 440, 440, 30), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, m_strTotals);
}
