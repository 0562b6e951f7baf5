// Start-up of the console program: what is loaded, which Program action runs, and the exit
// code, against a fake port (nothing here reaches a loader; the end-to-end cases do that).
#include "app/startup.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "firmware/container.h"
#include "firmware/sample_image.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_port.h"
#include "tests/support/temp_dir.h"

namespace isp::app {
namespace {

using testing::FakePortBackend;

class NoInput final : public LineInput {
 public:
  std::optional<std::string> ReadLine() override { return std::nullopt; }
};

class NoInterrupts final : public Interrupts {
 public:
  int Take() override { return 0; }
  void RestoreDefault() override {}
};

class StartupTest : public ::testing::Test {
 protected:
  StartupTest() {
    backend.portNames = {"COM3"};
    backend.failingPorts = {"COM3"};
  }

  // A tool file carrying `programs` programs of hardware kind 1 (none: no chain at all).
  std::string Tool(int programs) {
    std::vector<std::uint8_t> file(64, 0x90);
    if (programs > 0) {
      const auto marker = firmware::StartMarker();
      file.insert(file.end(), marker.begin(), marker.end());
    }
    for (int i = 0; i < programs; ++i) {
      firmware::SampleImageParams params;
      params.kind = 1;
      params.version = "1.05";
      params.language = firmware::kNoLanguage;
      params.seed = static_cast<std::uint64_t>(i + 1);
      const auto block = firmware::EncodeChainBlock(*firmware::MakeSampleImage(params));
      file.insert(file.end(), block.begin(), block.end());
    }
    if (damageProgram1) file[file.size() - 20] ^= 0xFF;  // inside program 1's image
    file.resize(file.size() - cutBytes);
    const std::string path = dir_.File("tool");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size()));
    return path;
  }

  // Runs start-up with `arguments` and returns the session's exit code.
  int Run(int programs, std::vector<std::string> arguments, RunChoices choices = {}) {
    const StartPlan plan = PlanStart(arguments);
    firmware::LoadSettings settings;
    settings.toolPath = Tool(programs);
    settings.serviceArgument = plan.serviceArgument;
    settings.marker = {dir_.File("test.cfg"), "Tech 42"};
    out.str("");
    ConsoleUi ui(out, out, input, interrupts, clock, {});
    session.emplace(backend, clock, ui, settings);
    SessionAdapter control(*session);
    ui.Attach(control);
    RunConsole(*session, plan, ui, choices);
    ui.Finish(static_cast<int>(session->exitCode));
    return static_cast<int>(session->exitCode);
  }

  std::size_t Opens() const {
    return backend.Count(FakePortBackend::EventKind::Open) +
           backend.Count(FakePortBackend::EventKind::OpenFailed);
  }

  bool damageProgram1 = false;
  std::size_t cutBytes = 0;  // taken off the end, as a copy cut short
  std::ostringstream out;
  NoInput input;
  NoInterrupts interrupts;
  testing::FakeClock clock;
  FakePortBackend backend{clock};
  std::optional<cycle::Session> session;

 private:
  testing::TempDir dir_;
};

TEST_F(StartupTest, NothingCarriedEndsWithCode1AndOnlyFullModesRequestTheEnd) {
  EXPECT_EQ(Run(0, {"3", "FULLAUTO"}), 1);
  EXPECT_TRUE(session->terminateApp);
  EXPECT_EQ(Run(0, {"3", "AUTO"}), 1);
  EXPECT_FALSE(session->terminateApp);
  EXPECT_EQ(Run(0, {}), 1);
  EXPECT_EQ(Opens(), 0u);
  EXPECT_NE(out.str().find("Exit code 1"), std::string::npos);
}

// The console says why nothing can be programmed, in place of the window's "File read error".
TEST_F(StartupTest, NothingUsableIsToldApartFromNothingCarried) {
  EXPECT_EQ(Run(0, {"3", "FULLAUTO"}), 1);
  EXPECT_NE(out.str().find("this copy of the tool carries no programs"), std::string::npos);
  EXPECT_EQ(out.str().find("File read error"), std::string::npos);

  damageProgram1 = true;
  EXPECT_EQ(Run(2, {"3", "FULLAUTO"}), 1);
  EXPECT_NE(out.str().find("the programs carried by this file are damaged (program 1 does not "
                           "decode"),
            std::string::npos)
      << out.str();
  EXPECT_EQ(out.str().find("carries no programs"), std::string::npos);
  EXPECT_EQ(Opens(), 0u);
}

TEST_F(StartupTest, CommandLinePortRunsTheProgramActionAtOnce) {
  EXPECT_EQ(Run(1, {"$3", "fullauto"}), 2);  // COM3 does not open
  EXPECT_TRUE(session->terminateApp);
  ASSERT_EQ(backend.Count(FakePortBackend::EventKind::OpenFailed), 1u);
  EXPECT_EQ(backend.events.front().name, "COM3");
  EXPECT_TRUE(session->port.SelectedPort.empty());
  EXPECT_FALSE(session->modes.autoMode);  // it lasts one Program action
  EXPECT_TRUE(session->modes.fullAutoMode);

  // A single port argument programs at once too, interactively; the run then ends, since
  // nobody is at a terminal to ask for more.
  EXPECT_EQ(Run(1, {"3"}), 2);
  EXPECT_FALSE(session->modes.fullAutoMode);
  EXPECT_EQ(backend.Count(FakePortBackend::EventKind::OpenFailed), 2u);
}

TEST_F(StartupTest, InteractiveStartsProgramNothingWithoutATerminal) {
  for (const auto& arguments : std::vector<std::vector<std::string>>{{},
                                                                     {"0", "AUTO"},
                                                                     {"257", "AUTO"},
                                                                     {"COM3", "AUTO"},
                                                                     {"3", "AUTO", "extra"},
                                                                     {"RST"},
                                                                     {"3", "LATER"}}) {
    EXPECT_EQ(Run(2, arguments), 0);
    EXPECT_FALSE(session->terminateApp);
    EXPECT_EQ(session->program.programList.size(), 2u);
    EXPECT_EQ(session->program.programIndex, 1);  // program 1 loaded
    EXPECT_FALSE(session->program.loadedFileName.empty());
  }
  EXPECT_EQ(Opens(), 0u);
  EXPECT_NE(out.str().find("Program: "), std::string::npos);
}

// A command line the tool cannot use as given: one line says what was ignored and what the
// tool does instead; the exit code stays that of the start the command line amounts to.
TEST_F(StartupTest, IgnoredArgumentsAreNamedAndTheStartIsInteractive) {
  struct Case {
    std::vector<std::string_view> arguments;
    std::string note;  // the one line expected
    int code;
  };
  const Case cases[] = {
      {{"0", "AUTO"}, "ignored port number 0: ports are numbered 1 to 256, so \"AUTO\"", 0},
      {{"257"}, "ignored port number 257: ports are numbered 1 to 256; starting interactively", 0},
      {{"COM3", "AUTO"}, "ignored \"COM3\": not a port number (1 to 256) or a device path", 0},
      {{"3", "FULAUTO"}, "ignored \"FULAUTO\": the word after the port is AUTO, FULLAUTO", 0},
      {{"3", "AUTO", "extra"},
       "ignored the arguments \"3 AUTO extra\": the tool takes a port and one keyword at most", 0},
      {{"hello"}, "ignored \"hello\": not a port number (1 to 256), a device path, RST or", 0},
  };
  for (const Case& c : cases) {
    const FrontEndOptions options = SplitArguments(c.arguments);
    const StartPlan plan = PlanStart(options.deviceArguments);
    const auto notes = IgnoredArguments(options, plan);
    ASSERT_FALSE(notes.empty()) << c.arguments[0];
    EXPECT_EQ(notes[0].rfind(c.note, 0), 0u) << notes[0];
    EXPECT_EQ(Run(1, options.deviceArguments), c.code) << c.arguments[0];
  }
  EXPECT_EQ(Opens(), 0u);

  // What the tool uses is not mentioned.
  for (const std::vector<std::string_view>& used :
       {std::vector<std::string_view>{}, {"3"}, {"$A", "auto"}, {"/dev/ttyUSB0", "FULLAUTO"},
        {"rst"}, {"--console", "--json", "--check", "3"}, {"--program", "2", "--log=x.log"}}) {
    const FrontEndOptions options = SplitArguments(used);
    EXPECT_TRUE(IgnoredArguments(options, PlanStart(options.deviceArguments)).empty());
    EXPECT_TRUE(options.error.empty());
  }
  for (const std::vector<std::string_view>& unusable :
       {std::vector<std::string_view>{"--program"}, {"--program", "x"}, {"--program=0"}, {"--log"},
        {"--jsn", "3"}}) {
    EXPECT_FALSE(SplitArguments(unusable).error.empty()) << unusable[0];
  }
}

// --program N loads program N at start-up and no other is tried; a number beyond the chain
// ends the run with code 1.
TEST_F(StartupTest, ProgramOptionPicksTheProgram) {
  EXPECT_EQ(Run(3, {"3", "FULLAUTO"}, {.program = 2}), 2);  // COM3 does not open
  EXPECT_EQ(session->state.chosenProgram, 2);
  EXPECT_EQ(Run(3, {"3", "FULLAUTO"}, {.program = 4}), 1);
  EXPECT_NE(out.str().find("carries 3 programs; there is no program 4"), std::string::npos);
  EXPECT_EQ(Opens(), 1u);
}

// Damage is never told as absence, and a program asked for by number names the damage and
// what is still usable; exit 1 and no port opened in every case.
TEST_F(StartupTest, DamageAndAbsenceAreToldApart) {
  const struct {
    const char* name;
    int programs;
    bool damage1;
    std::size_t cut;
    std::optional<int> program;
    std::string said;
  } cases[] = {
      {"cut short by 7 bytes", 4, false, 7, std::nullopt,
       "the programs carried by this file are damaged (the file does not end where its chain "
       "does"},
      {"program 1 of 4 damaged, --program 2", 4, true, 0, 2,
       "program 2 cannot be used: the programs carried by this file are damaged (program 1 does "
       "not decode: its check value does not match (4 blocks carried; none of them can be "
       "used)"},
      {"nothing carried, --program 2", 0, false, 0, 2,
       "this copy of the tool carries 0 programs; there is no program 2"},
  };
  for (const auto& c : cases) {
    damageProgram1 = c.damage1;
    cutBytes = c.cut;
    EXPECT_EQ(Run(c.programs, {"3", "FULLAUTO"}, {.program = c.program}), 1) << c.name;
    EXPECT_NE(out.str().find(c.said), std::string::npos) << c.name << ":\n" << out.str();
    EXPECT_EQ(c.programs == 0, out.str().find("damaged") == std::string::npos) << c.name;
    EXPECT_EQ(out.str().find("block length"), std::string::npos) << c.name;
  }
  EXPECT_EQ(Opens(), 0u);
}

TEST_F(StartupTest, RstArgumentReachesTheCycle) {
  Run(1, {"rst"});
  EXPECT_TRUE(session->modes.rstArgument);
  Run(1, {"RST", "3"});
  EXPECT_FALSE(session->modes.rstArgument);
}

}  // namespace
}  // namespace isp::app
