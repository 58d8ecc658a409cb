/*
 * Tests InfFile's reading of INF text and its compiled byte form, and serviceForHardwareId over a
 * folder of INFs. Sections, keys and %tokens% match without regard to case:
 * [plain.install.services] serves Plain.Install and "desc" fills %Desc%. A hardware id is followed
 * from a model line to its install section's Services section, and the first AddService with a
 * name gives the service. The compiled form must give back the same sections and the original
 * path. Any cut, overlong or trailed form is refused.
 */
#include "platform/setup/inf_file.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/platform/setup/temp_folder.h"
#include "tests/support/case_names.h"
#include "tests/support/source_tree.h"

using platform::setup::InfFile;

namespace {

// The Manufacturer line's NTx86 suffix brings [Models.NTx86] in beside [Models]. The install
// sections are written in differing case. One AddService has an empty name, which the lookup
// passes over. A quoted key holds a semicolon that must not start a comment.
constexpr const char* kInf =
    "; a driver INF\n"
    "[Version]\n"
    "Signature = \"$CHICAGO$\" ; comment after a value\n"
    "[Manufacturer]\n"
    "%Maker% = Models, NTx86\n"
    "[Models]\n"
    "%Desc% = Plain.Install, USB\\Vid_1111&Pid_2222\n"
    "[Models.NTx86]\n"
    "%Desc% = Second.Install, USB\\Vid_3333&Pid_4444, USB\\Vid_5555&Pid_6666\n"
    "\"Quoted; not a comment\" = NoServices.Install, USB\\Vid_7777&Pid_8888\n"
    "[plain.install.services]\n"
    "AddService = PlainDriver, 0x00000002, Plain.Service\n"
    "[Second.Install.Services]\n"
    "AddService = , 0x00000002\n"
    "AddService = SecondDriver, 0x00000002, Second.Service\n"
    "[Strings]\n"
    "Maker = \"A maker\"\n"
    "desc = \"A \"\"quoted\"\" player\"\n";

struct ServiceCase {
    const char* hardwareId;
    // The expected service, or nullopt where the id leads to none.
    std::optional<std::string> service;
};

class InfService : public testing::TestWithParam<ServiceCase> {};

TEST_P(InfService, FollowsTheModelToItsInstallSectionsService) {
    EXPECT_EQ(InfFile::parse(kInf).serviceFor(GetParam().hardwareId), GetParam().service);
}

// The cases are: an id written in lower case; the second id on a model line; NoServices.Install,
// which has no Services section; an id one digit off; and an install section's name, which is no
// hardware id.
INSTANTIATE_TEST_SUITE_P(Ids, InfService,
                         testing::Values(ServiceCase{"USB\\Vid_1111&Pid_2222", "PlainDriver"},
                                         ServiceCase{"usb\\vid_1111&pid_2222", "PlainDriver"},
                                         ServiceCase{"USB\\Vid_5555&Pid_6666", "SecondDriver"},
                                         ServiceCase{"USB\\Vid_7777&Pid_8888", std::nullopt},
                                         ServiceCase{"USB\\Vid_1111&Pid_2223", std::nullopt},
                                         ServiceCase{"Plain.Install", std::nullopt}),
                         ::tests::namedBy([](const ServiceCase& c) { return c.hardwareId; }));

TEST(InfFile, ReplacesStringsAndKeepsQuotedSemicolons) {
    const InfFile inf = InfFile::parse(kInf);
    ASSERT_NE(inf.section("MODELS.ntx86"), nullptr);
    const auto& lines = inf.section("Models.NTx86")->lines;
    ASSERT_EQ(lines.size(), 2u);
    // %Desc% is replaced by the [Strings] value with its outer quotes removed and each doubled
    // quote made single.
    EXPECT_EQ(lines[0].key, "A \"quoted\" player");
    EXPECT_EQ(lines[1].key, "Quoted; not a comment");
    // The quotes around the value and the comment after it are both stripped.
    EXPECT_EQ(inf.section("Version")->lines.front().values, std::vector<std::string>{"$CHICAGO$"});
    EXPECT_TRUE(inf.hasSignature());
    // Ids come in file order across [Models] and then [Models.NTx86], with a line's several ids
    // each listed.
    EXPECT_EQ(inf.hardwareIds(),
              (std::vector<std::string>{"USB\\Vid_1111&Pid_2222", "USB\\Vid_3333&Pid_4444",
                                        "USB\\Vid_5555&Pid_6666", "USB\\Vid_7777&Pid_8888"}));
    // With no [Version] Signature there is no signature.
    EXPECT_FALSE(InfFile::parse("[Strings]\nA=1\n").hasSignature());
}

TEST(InfFile, TheCompiledFormReadsBackAsTheSameSections) {
    const InfFile inf = InfFile::parse(kInf);
    // The path given to compile is stored in the form and comes back through the out pointer.
    const auto bytes = inf.compile("/media/driver/x.inf");
    std::string original;
    const auto back = InfFile::loadCompiled(bytes, &original);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->sections(), inf.sections());
    EXPECT_EQ(original, "/media/driver/x.inf");
}

TEST(InfFile, EveryCutOrBrokenCompiledFormIsRefused) {
    const auto bytes = InfFile::parse(kInf).compile("x");
    // Every prefix shorter than the whole form, from empty upward, must be refused.
    for (std::size_t size = 0; size < bytes.size(); ++size)
        EXPECT_FALSE(InfFile::loadCompiled(std::span(bytes).first(size)).has_value()) << size;
    auto huge = bytes;
    huge[11] = 0xFF;  // the path's length now runs past the end
    EXPECT_FALSE(InfFile::loadCompiled(huge).has_value());
    auto longer = bytes;
    // A single extra byte after a valid form is enough to refuse it.
    longer.push_back(0);
    EXPECT_FALSE(InfFile::loadCompiled(longer).has_value()) << "trailing bytes";
}

TEST(InfDirectory, TheFirstInfInNameOrderThatServesTheIdWins) {
    setup_test::TempFolder folder;
    setup_test::writeFile(folder.path() / "b.inf", kInf);
    // a.INF sorts before b.inf despite its upper-case extension, so its "Earlier" wins for the id
    // both serve.
    setup_test::writeFile(folder.path() / "a.INF",
                          "[Manufacturer]\nM=Models\n[Models]\nX=I, USB\\Vid_1111&Pid_2222\n"
                          "[I.Services]\nAddService=Earlier\n");
    setup_test::writeFile(folder.path() / "c.txt", "[Manufacturer]\nM=Models\n");
    using platform::setup::serviceForHardwareId;
    EXPECT_EQ(serviceForHardwareId(folder.path(), "USB\\Vid_1111&Pid_2222"), "Earlier");
    // Only b.inf serves this id, so the lookup goes on past a.INF.
    EXPECT_EQ(serviceForHardwareId(folder.path(), "USB\\Vid_3333&Pid_4444"), "SecondDriver");
    EXPECT_EQ(serviceForHardwareId(folder.path(), "USB\\Vid_9999&Pid_9999"), std::nullopt);
    // A folder that does not exist gives no service rather than an error.
    EXPECT_EQ(serviceForHardwareId(folder.path() / "missing", "USB\\Vid_1111&Pid_2222"),
              std::nullopt);
}

TEST(InfDirectory, TheDriversOwnInfServesTheDefaultPlayer) {
    // The driver INF shipped in the source tree must carry a signature and map the default
    // player's id.
    const auto inf = InfFile::load(tests::sourceDir() / "driver" / "Velloc.inf");
    ASSERT_TRUE(inf.has_value());
    EXPECT_TRUE(inf->hasSignature());
    EXPECT_EQ(inf->serviceFor("USB\\Vid_7ab0&Pid_0301"), "Velloc");
}

}  // namespace
