// The console harvest's answers and its end: district list, format choice, the total and the
// format question, and input that gives up at Ctrl+C. No browser needed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "harvest/console_harvest.h"
#include "output_readers.h"
#include "support/test_env.h"

namespace qx::test {
namespace {

using namespace std::chrono_literals;

// Sixty '=' characters frame the title and the total in the expected console output.
const std::string kRule(60, '=');

// Splitting keeps an empty piece for every comma, so n commas always give n+1 districts, and each
// piece is trimmed.
TEST(ConsoleAnswers, DistrictsSplitAtEveryCommaAndKeepEmptyPieces) {
    struct Case {
        std::string answer;
        std::vector<std::string> districts;
    } cases[] = {
        {"Kadıköy", {"Kadıköy"}},
        {"Kadıköy, Beşiktaş ,Üsküdar", {"Kadıköy", "Beşiktaş", "Üsküdar"}},
        {"Kadıköy,", {"Kadıköy", ""}},
        {",Kadıköy", {"", "Kadıköy"}},
        {"Kadıköy,, Şile", {"Kadıköy", "", "Şile"}},
        {"", {""}},
        {" , ", {"", ""}},
        {"\tÇankaya\u00A0", {"Çankaya"}},  // tab and no-break space are blanks too
    };
    // The message quotes the answer so leading or trailing blanks are visible when a case fails.
    for (const auto& c : cases) EXPECT_EQ(split_districts(c.answer), c.districts) << "'" << c.answer << "'";
}

TEST(ConsoleAnswers, EachQuestionIsAskedOnceWhateverTheAnswer) {
    // The input ends at the sector question, so no browser starts.
    std::istringstream in("  \n, ,\n");
    std::ostringstream out;
    // The expected text shows each prompt printed once, with a newline only after the unanswered
    // sector question.
    EXPECT_EQ(run_console_harvest(in, out), HARVEST_FAILED);
    EXPECT_EQ(out.str(), kRule + "\nGoogle Maps Firma Bilgisi Toplama Aracı\n" + kRule + "\n" + "\nİl adı: " +
                             "İlçeler (virgülle ayırın): " + "Sektör/İş kategorisi (örn: restoran, kuaför, market): \n");
}

// Only the exact word csv in any letter case chooses CSV; surrounding blanks, dots, extra letters
// or an empty answer fall to Excel.
TEST(ConsoleAnswers, CsvInAnyLetterCaseWritesCsvEverythingElseExcel) {
    struct Case {
        std::string answer;
        OutputFormat format;
    } cases[] = {
        {"csv", OutputFormat::Csv},     {"CSV", OutputFormat::Csv},       {"Csv", OutputFormat::Csv},
        {"cSv", OutputFormat::Csv},     {"", OutputFormat::Excel},        {"excel", OutputFormat::Excel},
        {"EXCEL", OutputFormat::Excel}, {"xlsx", OutputFormat::Excel},    {" csv", OutputFormat::Excel},
        {"csv ", OutputFormat::Excel},  {"c.s.v", OutputFormat::Excel},   {"csvx", OutputFormat::Excel},
    };
    for (const auto& c : cases) EXPECT_EQ(choose_output_format(c.answer), c.format) << "'" << c.answer << "'";
}

// The first name holds a comma and double quotes to test CSV quoting, and the second is Cyrillic
// to test text outside Latin letters.
std::vector<BusinessRecord> two_records() {
    BusinessRecord a;
    a.il = "İstanbul";
    a.ilce = "Kadıköy";
    a.isim = "Öztürk, \"Usta\"";
    // b copies a's province and district so both records differ only in name.
    BusinessRecord b = a;
    b.isim = "Берёзка";
    return {a, b};
}

class FinishTest : public testing::Test {
protected:
    // The InFolder lives only while the test runs; TearDown resets it before the TempDir member is
    // destroyed.
    void SetUp() override { in_dir_.emplace(dir_.path()); }
    void TearDown() override { in_dir_.reset(); }
    TempDir dir_;
    std::optional<InFolder> in_dir_;
};

TEST_F(FinishTest, TheFormatAnswerPicksTheFileAndTheTotalIsShown) {
    struct Case {
        std::string input;
        std::string extension;
    } cases[] = {
        {"csv\n", ".csv"}, {"CSV\n", ".csv"},     {"cSv\r\n", ".csv"},   {"\n", ".xlsx"},
        {"excel\n", ".xlsx"}, {"Csv", ".csv"},    {"pdf\n", ".xlsx"},
        {"", ".xlsx"},  // the input ended: the default, and the records are kept
    };
    // Each case empties the folder first, so the only file left must be the one this case wrote.
    for (const auto& c : cases) {
        for (const auto& name : file_names(dir_.path())) std::filesystem::remove(dir_.path() / name);
        std::istringstream in(c.input);
        std::ostringstream out;
        const std::string file = finish_console_harvest(two_records(), in, out);
        ASSERT_EQ(file_names(dir_.path()), std::vector<std::string>{file}) << c.input;
        EXPECT_EQ(std::filesystem::path(file).extension(), c.extension) << c.input;
        EXPECT_EQ(out.str(), "\n" + kRule + "\nTOPLAM 2 İŞLETME BULUNDU\n" + kRule +
                                 "\n\nKayıt formatı (excel/csv) [excel]: \n[OK] 2 kayıt '" + file +
                                 "' dosyasına kaydedildi\n")
            << c.input;
        std::string error;
        // Three rows are a header plus the two records, and column 2 holds the name.
        const Rows rows = c.extension == ".csv" ? read_csv(file, &error) : read_xlsx(file, &error).rows;
        EXPECT_EQ(error, "");
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(rows[1][2], "Öztürk, \"Usta\"");
        EXPECT_EQ(rows[2][2], "Берёзка");
    }
}

// With no records the warning is printed, no format question is asked, and "csv" is still unread
// in the input.
TEST_F(FinishTest, NoRecordsShowTheWarningAskNothingAndWriteNothing) {
    std::istringstream in("csv\n");
    std::ostringstream out;
    EXPECT_EQ(finish_console_harvest({}, in, out), "");
    EXPECT_EQ(out.str(), "\n[UYARI] Hiç sonuç bulunamadı!\n");
    EXPECT_TRUE(file_names(dir_.path()).empty());
    std::string unread;
    std::getline(in, unread);
    EXPECT_EQ(unread, "csv");
}

TEST_F(FinishTest, AnInterruptBeforeTheFileWritesNothing) {
    std::atomic<bool> interrupt{true};
    std::istringstream in("csv\n");
    std::ostringstream out;
    // An interrupt already set makes the finish throw before any file is created.
    EXPECT_THROW(finish_console_harvest(two_records(), in, out, &interrupt), HarvestInterrupted);
    EXPECT_TRUE(file_names(dir_.path()).empty());
}

// Unlike the typed answer, the format option accepts only xlsx or csv in any case and refuses
// everything else, excel included, with nullopt.
TEST(ConsoleAnswers, TheFormatOptionTakesXlsxOrCsvInAnyLetterCase) {
    const std::pair<std::string, std::optional<OutputFormat>> cases[] = {
        {"xlsx", OutputFormat::Excel}, {"XLSX", OutputFormat::Excel}, {"csv", OutputFormat::Csv},
        {"Csv", OutputFormat::Csv},    {"excel", std::nullopt},       {"", std::nullopt},
        {" csv", std::nullopt},        {"xls", std::nullopt},
    };
    for (const auto& [value, format] : cases) EXPECT_EQ(output_format_option(value), format) << "'" << value << "'";
}

// A format passed in skips the format question entirely, so the "pdf" line is never read.
TEST_F(FinishTest, AGivenFormatAnswersTheQuestionAndLeavesTheInputUnread) {
    for (const auto& [format, extension] : {std::pair{OutputFormat::Csv, ".csv"}, std::pair{OutputFormat::Excel, ".xlsx"}}) {
        for (const auto& name : file_names(dir_.path())) std::filesystem::remove(dir_.path() / name);
        std::istringstream in("pdf\n");
        std::ostringstream out;
        const std::string file = finish_console_harvest(two_records(), in, out, nullptr, format);
        ASSERT_EQ(file_names(dir_.path()), std::vector<std::string>{file});
        EXPECT_EQ(std::filesystem::path(file).extension(), extension);
        EXPECT_EQ(out.str(), "\n" + kRule + "\nTOPLAM 2 İŞLETME BULUNDU\n" + kRule + "\n\n[OK] 2 kayıt '" + file +
                                 "' dosyasına kaydedildi\n");
        std::string unread;
        std::getline(in, unread);
        EXPECT_EQ(unread, "pdf");
    }
}

// Partial results are written in the given format without a question, under a name with an 8-digit
// date, a 6-digit time and _partial before the extension.
TEST_F(FinishTest, PartialRowsAreWrittenWithoutAskingUnderThePartialName) {
    struct Case {
        OutputFormat format;
        std::string extension;
    } cases[] = {{OutputFormat::Excel, ".xlsx"}, {OutputFormat::Csv, ".csv"}};
    for (const auto& c : cases) {
        for (const auto& name : file_names(dir_.path())) std::filesystem::remove(dir_.path() / name);
        std::ostringstream out;
        const std::string file = save_partial_results(two_records(), c.format, out);
        ASSERT_EQ(file_names(dir_.path()), std::vector<std::string>{file});
        EXPECT_TRUE(std::regex_match(file, std::regex("google_maps_veriler_\\d{8}_\\d{6}_partial\\" + c.extension))) << file;
        EXPECT_EQ(out.str(), "\n[UYARI] Tarama yarıda kaldı; şimdiye kadar toplanan 2 kayıt kısmi dosyaya yazılıyor\n"
                             "\n[OK] 2 kayıt '" + file + "' dosyasına kaydedildi\n");
        std::string error;
        const Rows rows = c.extension == ".csv" ? read_csv(file, &error) : read_xlsx(file, &error).rows;
        EXPECT_EQ(error, "");
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(rows[2][2], "Берёзка");
    }
    // Nothing gathered: no file and no line.
    for (const auto& name : file_names(dir_.path())) std::filesystem::remove(dir_.path() / name);
    std::ostringstream out;
    // With nothing gathered no file is made and nothing is printed.
    EXPECT_EQ(save_partial_results({}, OutputFormat::Csv, out), "");
    EXPECT_EQ(out.str(), "");
    EXPECT_TRUE(file_names(dir_.path()).empty());
}

// Removing the directory while it is the working directory makes file creation fail for any user;
// the failure must come back as an empty name and a warning line.
TEST_F(FinishTest, APartialFileThatCannotBeWrittenIsReportedNotThrown) {
    // A working directory that is gone: no file can be made in it, whoever we are.
    const auto gone = dir_.path() / "gone";
    std::filesystem::create_directory(gone);
    std::filesystem::current_path(gone);
    std::filesystem::remove(gone);
    std::ostringstream out;
    std::string file = "unset";
    EXPECT_NO_THROW(file = save_partial_results(two_records(), OutputFormat::Csv, out));
    // The working directory is restored before any expectation can stop the test, so later cases
    // run in the temp folder.
    std::filesystem::current_path(dir_.path());
    EXPECT_EQ(file, "");
    EXPECT_NE(out.str().find("[UYARI] Kısmi dosya yazılamadı: "), std::string::npos) << out.str();
}

// The program names its output folder: the file goes there, and the line gives its whole path.
TEST_F(FinishTest, AnOutputFolderTakesTheFileAndItsWholePathIsSaid) {
    const auto folder = dir_.path() / "out";
    std::filesystem::create_directory(folder);
    // Both the finished file and the partial file go into the named folder, and the printed line
    // quotes the full path returned.
    for (const auto format : {OutputFormat::Csv, OutputFormat::Excel}) {
        std::istringstream in;
        std::ostringstream out;
        const std::string file = finish_console_harvest(two_records(), in, out, nullptr, format, folder);
        EXPECT_EQ(std::filesystem::path(file).parent_path(), folder);
        EXPECT_TRUE(std::filesystem::exists(file)) << file;
        EXPECT_NE(out.str().find("[OK] 2 kayıt '" + file + "' dosyasına kaydedildi"), std::string::npos) << out.str();

        std::ostringstream partial_out;
        const std::string partial = save_partial_results(two_records(), format, partial_out, folder);
        EXPECT_EQ(std::filesystem::path(partial).parent_path(), folder);
        EXPECT_NE(partial_out.str().find("'" + partial + "'"), std::string::npos) << partial_out.str();
    }
    // The current folder must hold only the output folder, so nothing landed beside it.
    EXPECT_TRUE(file_names(dir_.path()) == std::vector<std::string>{"out"}) << "nothing in the current folder";
}

TEST(ConsoleInput, GivesUpWhenTheWakeDescriptorBecomesReadable) {
    int input[2], wake[2];
    ASSERT_EQ(::pipe(input), 0);
    ASSERT_EQ(::pipe(wake), 0);
    // "İzmir" takes 6 bytes in UTF-8 because İ is two bytes, plus the newline and "Ko" makes 9.
    ASSERT_EQ(::write(input[1], "İzmir\nKo", 9), 9);
    // The buffer reads from the input descriptor and stops waiting once the wake descriptor
    // becomes readable.
    InterruptibleInput buffer(input[0], wake[0]);
    std::istream in(&buffer);
    std::string answer;
    ASSERT_TRUE(std::getline(in, answer));
    EXPECT_EQ(answer, "İzmir");
    // The rest of the line never comes; the wake-up ends the wait.
    std::thread waker([&] {
        std::this_thread::sleep_for(200ms);
        (void)!::write(wake[1], "!", 1);
    });
    const auto start = std::chrono::steady_clock::now();
    answer.clear();
    std::getline(in, answer);
    waker.join();
    // Giving up shows as end of input, and the 5-second limit proves the wait did not depend on
    // the input pipe.
    EXPECT_TRUE(in.eof());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    for (int fd : {input[0], input[1], wake[0], wake[1]}) ::close(fd);
}

}  // namespace
}  // namespace qx::test
