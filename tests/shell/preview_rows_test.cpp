// The folder browser's rows worked out from an entry table: the example table of a.txt, docs/,
// docs/b.txt and #Lost Files/c.txt, the kilobyte texts and totals, and the folder views that must not
// borrow entries from other folders of a similar name.

#include "shell/preview_rows.h"

#include "rebuild/save_run.h"

#include <QTest>

namespace {

RecoveredEntryTable tableOf(const QList<QPair<QString, std::uint64_t>>& entries)
{
    RecoveredEntryTable table;
    for (const auto& [name, size] : entries)
        table.append({name.toStdString(), size, size, 0x12345678});
    return table;
}

PreviewRow folderRow(const QString& name) { return {name, true, {}}; }
PreviewRow fileRow(const QString& name, const QString& size) { return {name, false, size}; }

} // namespace

char* toString(const PreviewRow& row)
{
    return QTest::toString(QString("%1%2 [%3]").arg(row.name, row.folder ? "/" : "", row.sizeText));
}

class PreviewRowsTest : public QObject {
    Q_OBJECT
private slots:
    void exampleTableTopLevelAndFolders()
    {
        const RecoveredEntryTable table = tableOf(
            {{"a.txt", 1023}, {"docs/", 0}, {"docs/b.txt", 2048}, {"#Lost Files/c.txt", 0}});
        QCOMPARE(previewTopLevelRows(table),
            (QList<PreviewRow>{folderRow("#Lost Files"), folderRow("docs"), fileRow("a.txt", "1")}));
        QCOMPARE(previewFolderRows(table, "docs/"), (QList<PreviewRow>{folderRow(".."), fileRow("b.txt", "2")}));
        QCOMPARE(previewFolderRows(table, "#Lost Files/"),
            (QList<PreviewRow>{folderRow(".."), fileRow("c.txt", "1")}));
    }

    void sizeTexts_data()
    {
        QTest::addColumn<quint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("empty file shows 1") << quint64(0) << "1";
        QTest::newRow("1023 bytes shows 1") << quint64(1023) << "1";
        QTest::newRow("exactly one kilobyte") << quint64(1024) << "1";
        QTest::newRow("2047 bytes truncated") << quint64(2047) << "1";
        QTest::newRow("2048 bytes shows 2") << quint64(2048) << "2";
        // 5 TiB: the whole number, not its low 32 bits read as a signed value.
        QTest::newRow("beyond 32 bits of kilobytes") << (quint64(5) << 40) << "5368709120";
    }
    void sizeTexts()
    {
        QFETCH(quint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(previewSizeText(bytes), text);
    }

    void requiredKilobytesHasNoMinimum()
    {
        // 1023 and 0 bytes count 0 each (the size text's minimum of 1 is for display only).
        QCOMPARE(requiredKilobytesFor(tableOf({{"x", 1023}, {"y", 0}, {"z", 2048}})), 2.0F);
        QCOMPARE(requiredKilobytesFor(RecoveredEntryTable{}), 0.0F);
        // One entry of 2^24 KB and a thousand of 1 KB: a running single-precision sum would stay at 2^24
        // (its spacing there is 2), the total must not.
        RecoveredEntryTable big = tableOf({{"big", std::uint64_t(1) << 34}});
        for (int i = 0; i < 1000; ++i)
            big.append({"small" + std::to_string(i), 1024, 1024, 0});
        QCOMPARE(requiredKilobytesFor(big), 16778216.0F);
    }

    void emptyTableShowsOnlyLostFiles()
    {
        QCOMPARE(previewTopLevelRows(RecoveredEntryTable{}), QList<PreviewRow>{folderRow("#Lost Files")});
    }

    void folderViewsByFullPath()
    {
        const RecoveredEntryTable table = tableOf({
            {"docs/", 0},
            {"docs/sub/", 0},
            {"docs/sub/deep.txt", 5000},
            {"docs/readme", 10},
            {"olddocs/", 0},
            {"olddocs/x.txt", 10},
            {"other/", 0},
            {"other/sub/", 0},
            {"other/sub/y.txt", 10},
            {"top", 3000},
        });
        QCOMPARE(previewTopLevelRows(table),
            (QList<PreviewRow>{folderRow("#Lost Files"), folderRow("docs"), folderRow("olddocs"),
                folderRow("other"), fileRow("top", "2")}));
        QCOMPARE(previewFolderRows(table, "docs/"),
            (QList<PreviewRow>{folderRow(".."), folderRow("sub"), fileRow("readme", "1")}));
        QCOMPARE(previewFolderRows(table, "docs/sub/"),
            (QList<PreviewRow>{folderRow(".."), fileRow("deep.txt", "4")}));
        QCOMPARE(previewFolderRows(table, "other/sub/"), (QList<PreviewRow>{folderRow(".."), fileRow("y.txt", "1")}));
        // A file without an extension opened as a folder lists nothing.
        QCOMPARE(previewFolderRows(table, "top/"), QList<PreviewRow>{folderRow("..")});
    }

    void leadingSlashAndStoredLostFolder()
    {
        const RecoveredEntryTable table = tableOf({{"/abs", 1}, {"#Lost Files/", 0}, {"#Lost Files/c", 1}});
        // A name with only a leading "/" is a top-level file; a stored "#Lost Files/" entry does not show
        // the folder twice.
        QCOMPARE(previewTopLevelRows(table), (QList<PreviewRow>{folderRow("#Lost Files"), fileRow("/abs", "1")}));
    }

    void whichRowsOpen()
    {
        QVERIFY(previewRowOpens(folderRow("..")));
        QVERIFY(previewRowOpens(folderRow("docs")));
        QVERIFY(previewRowOpens(folderRow("#Lost Files")));
        // A folder whose name has a dot still opens: the row is known to be a folder.
        QVERIFY(previewRowOpens(folderRow("photos.2020")));
        QVERIFY(!previewRowOpens(fileRow("a.txt", "1")));
        QVERIFY(previewRowOpens(fileRow("README", "1")));
    }

    // The index orders rows without making their texts (an ASCII fast path, ranks worked out once);
    // its keys must order every pair of rows exactly as the list's rules order their texts.
    void sortKeysFollowTheListRules()
    {
        RecoveredEntryTable table;
        for (const char* name : {"b.txt", "B.TXT", "_x", "a", "Ab", "ab", "a", "[y", "Zed", "Docs/", "docs/", "f/",
                 "f/Zed", "f/_u", "f/alpha", "f/ALPHA", "f/[x", "f/a~", "f/big", "\xC3\xA9.txt", "E.txt", "caf\xE9"}) {
            table.append({name, std::string_view(name) == "f/big" ? 5000u : 700u, 0, 0});
        }
        auto index = std::make_shared<const PreviewIndex>(table);
        for (const char* key : {"", "f/"}) {
            const PreviewListRows rows(index, *key ? index->folder(key) : index->topLevel(), {}, {});
            for (int column : {0, 1}) {
                std::vector<qint64> keys;
                QVERIFY(rows.sortKeys(column, keys));
                QCOMPARE(keys.size(), std::size_t(rows.rowCount()));
                for (int a = 0; a < rows.rowCount(); ++a) {
                    for (int b = 0; b < rows.rowCount(); ++b) {
                        const QString textA = rows.text(a, column);
                        const QString textB = rows.text(b, column);
                        if ((keys[a] < keys[b]) != CXListCtrl::lessThan(column, textA, textB))
                            QFAIL(qPrintable(QString("view '%1', column %2: %3 / %4").arg(key).arg(column).arg(textA, textB)));
                    }
                }
            }
        }
    }

    void namesThatAreNotUtf8StayDistinct()
    {
        RecoveredEntryTable table;
        table.append({std::string("caf\xE9.txt"), 10, 10, 1});
        table.append({std::string("caf\xC3\xA9.txt"), 10, 10, 2});
        const QList<PreviewRow> rows = previewTopLevelRows(table);
        QCOMPARE(rows.size(), 3);
        QVERIFY(rows[1].name != rows[2].name);
        QCOMPARE(rows[2].name, QString::fromUtf8("caf\xC3\xA9.txt"));
    }
};

QTEST_APPLESS_MAIN(PreviewRowsTest)
#include "preview_rows_test.moc"
