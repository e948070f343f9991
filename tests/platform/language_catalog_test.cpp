/*
 * Tests the lookup of texts by key in an INI file that can be switched, and the choice of that
 * file from a language index. A catalog gets a file path and, optionally, a built-in text; a
 * lookup goes to the file as it is at that moment, then to the built-in text where the file has
 * none. The tests write small files in a folder of their own and change or switch them between
 * lookups. One test switches while another thread reads.
 */
#include "platform/language_catalog.h"

#include "tests/platform/platform_test_folder.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

TEST(LanguageCatalog, ReadsTheFileAtEveryCall)
{
    PlatformTestFolder folder;
    std::string path = folder.write("English.INI", "[Zelmaro]\nIDS_SAVE=Save\n");
    LanguageCatalog catalog(path);
    EXPECT_EQ(catalog.text("IDS_SAVE", 1000), "Save");
    folder.write("English.INI", "[Zelmaro]\nIDS_SAVE=Store\n");
    EXPECT_EQ(catalog.text("IDS_SAVE", 1000), "Store") << "nothing is cached";
    EXPECT_EQ(catalog.text("ids_save", 4), "Sto") << "key without case, value cut to capacity - 1";
    EXPECT_EQ(catalog.text("IDS_MISSING", 1000), "");
}

TEST(LanguageCatalog, SwitchingTheFileChangesLaterTexts)
{
    PlatformTestFolder folder;
    std::string english = folder.write("English.INI", "[Zelmaro]\nIDS_CANCEL=Cancel\n");
    std::string german = folder.write("German.INI", "[Zelmaro]\nIDS_CANCEL=Abbrechen\n");
    LanguageCatalog catalog(english);
    EXPECT_EQ(catalog.languageFile(), english);
    catalog.setLanguageFile(german);
    EXPECT_EQ(catalog.languageFile(), german);
    EXPECT_EQ(catalog.text("IDS_CANCEL", 1000), "Abbrechen");
    catalog.setLanguageFile(folder.path("Missing.INI"));
    EXPECT_EQ(catalog.text("IDS_CANCEL", 1000), "") << "a missing language file gives empty texts";
}

// Texts built into the program serve where the file has none: the file missing, or lacking the key;
// the file's own text wins, cut as the file's would be.
TEST(LanguageCatalog, BuiltInTextsServeWhereTheFileHasNone)
{
    PlatformTestFolder folder;
    // The comment line, the blanks around '=' and the quotes must be handled as they are in a
    // file: IDS_CANCEL = "Cancel" gives Cancel without its quotes.
    static constexpr std::string_view kBuiltIn = "; built in\n[Zelmaro]\nIDS_SAVE=Save\nIDS_CANCEL = \"Cancel\"\n";
    std::string edited = folder.write("English.INI", "[Zelmaro]\nIDS_SAVE=Store\n");
    LanguageCatalog catalog(edited, kBuiltIn);
    EXPECT_EQ(catalog.text("IDS_SAVE", 1000), "Store");
    EXPECT_EQ(catalog.text("IDS_CANCEL", 1000), "Cancel");
    EXPECT_EQ(catalog.text("IDS_CANCEL", 4), "Can");
    EXPECT_EQ(catalog.text("IDS_MISSING", 1000), "");
    catalog.setLanguageFile(folder.path("Missing.INI"));
    EXPECT_EQ(catalog.text("ids_save", 1000), "Save");
    EXPECT_EQ(LanguageCatalog(std::string(), kBuiltIn).text("IDS_SAVE", 1000), "Save") << "no file named at all";
}

TEST(LanguageCatalog, AWorkerReadsWhileTheLanguageSwitches)
{
    PlatformTestFolder folder;
    std::string english = folder.write("English.INI", "[Zelmaro]\nIDS_WORD8=Stopped\n");
    std::string french = folder.write("French.INI", "[Zelmaro]\nIDS_WORD8=Arrêté\n");
    LanguageCatalog catalog(english);
    std::atomic<bool> done{false};
    // Counted in the worker and checked once after the join, so a run of bad texts gives one
    // failure and not one for each read.
    std::atomic<int> odd{0};
    std::thread worker([&] {
        // Each text must come whole from one of the two files, never empty or mixed.
        while (!done.load()) {
            std::string text = catalog.text("IDS_WORD8", 200);
            if (text != "Stopped" && text != "Arrêté")
                odd.fetch_add(1);
        }
    });
    // Even rounds choose French and odd ones English, so each round is a real change of file and
    // the worker may read at any point of it.
    for (int i = 0; i < 2000; ++i)
        catalog.setLanguageFile(i % 2 == 0 ? french : english);
    // Must come before the join, as the worker loops until it sees this flag.
    done.store(true);
    worker.join();
    EXPECT_EQ(odd.load(), 0);
}

TEST(LanguageFilePath, NamesTheFileOfEachLanguage)
{
    struct Row {
        int index;
        const char* expected;
    };
    // Indexes 0 to 4 name a language each; 5, 7 and -1 lie outside that range and get the English
    // file.
    const Row rows[] = {
        {0, "/opt/zolvex/Lang/English.INI"}, {1, "/opt/zolvex/Lang/French.INI"},
        {2, "/opt/zolvex/Lang/German.INI"},  {3, "/opt/zolvex/Lang/Italian.INI"},
        {4, "/opt/zolvex/Lang/Spanish.INI"}, {5, "/opt/zolvex/Lang/English.INI"},
        {7, "/opt/zolvex/Lang/English.INI"}, {-1, "/opt/zolvex/Lang/English.INI"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.index);
        EXPECT_EQ(languageFilePath("/opt/zolvex", row.index), row.expected);
    }
}

} // namespace
