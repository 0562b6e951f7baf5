#include "tools/pack/pack.h"

#include <filesystem>
#include <fstream>
#include <iomanip>
#include <optional>
#include <random>
#include <sstream>
#include <string_view>

#include "firmware/container.h"
#include "firmware/program.h"

namespace isp::tools::pack {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr std::string_view kUsage =
    "usage: isp-pack COMMAND ...\n"
    "\n"
    "The tool carries its firmware as a chain of enciphered programs appended to its own file;\n"
    "program 1 is the one appended last. isp-pack works on any file, the tool or a copy.\n"
    "\n"
    "commands:\n"
    "  add TOOL IMAGE... [-o OUT]     encipher each raw image and append it to the chain (the\n"
    "                                 start marker first when TOOL carries none); the last\n"
    "                                 IMAGE becomes program 1. Without -o, TOOL is rewritten.\n"
    "  list TOOL                      one line per carried program, as the tool's program list\n"
    "                                 shows it, with the image layout\n"
    "  extract TOOL N [-o FILE]       write program N's decoded image (default program-N.bin)\n"
    "  strip TOOL [-o OUT]            remove the chain. Without -o, TOOL is rewritten.\n"
    "  layouts                        the fourteen image layouts and their sizes\n"
    "  --help                         this text\n"
    "  --version                      the version of isp-pack\n"
    "\n"
    "exit codes: 0 done, 1 the command failed (nothing was written), 2 a usage error\n";

// An error that ends the command: the message says what is wrong and what to do.
struct Failure {
  std::string message;
  int code = 1;
};

std::string Grouped(std::uint64_t n) {  // 32768 -> "32,768"
  const std::string digits = std::to_string(n);
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

std::string AcceptedSizes() {
  std::string text;
  for (const auto& info : device::kLayouts)
    text += "\n  " + Grouped(info.imageSize) + " bytes (" + std::string(info.name) + ")";
  return text;
}

// Refuses a missing path or a folder with a message that names the file's role.
void CheckFile(const std::string& path, std::string_view role) {
  std::error_code ec;
  if (!fs::exists(path, ec)) throw Failure{std::string(role) + " " + path + " does not exist"};
  if (fs::is_directory(path, ec))
    throw Failure{std::string(role) + " " + path + " is a directory, not a file"};
  if (!std::ifstream(path, std::ios::binary))
    throw Failure{"cannot open " + std::string(role) + " " + path + " for reading"};
}

Bytes ReadWhole(const std::string& path, std::string_view role) {
  CheckFile(path, role);
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  std::ifstream file(path, std::ios::binary);
  Bytes bytes(ec ? 0 : size);
  file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (ec || !file || file.gcount() != static_cast<std::streamsize>(bytes.size()))
    throw Failure{"cannot read " + std::string(role) + " " + path};
  return bytes;
}

// Writes `bytes` to a temporary file beside `target` and renames it over `target`, so that a
// failure never leaves a half-written file. `modeFrom` names a file whose permissions (the
// executable bits above all) the result takes.
void WriteAtomically(const std::string& target, std::span<const std::uint8_t> bytes,
                     const std::optional<std::string>& modeFrom) {
  std::error_code ec;
  // Rewriting through a symbolic link replaces the file it points to, not the link.
  fs::path path(target);
  if (fs::is_symlink(path, ec)) {
    path = fs::canonical(path, ec);
    if (ec) throw Failure{"cannot follow the link " + target + ": " + ec.message()};
  }
  ec.clear();
  if (fs::is_directory(path, ec)) throw Failure{"output " + target + " is a directory"};
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  if (!fs::is_directory(dir, ec))
    throw Failure{"output directory " + dir.string() + " does not exist; create it first"};
  std::random_device seed;
  std::mt19937_64 random((static_cast<std::uint64_t>(seed()) << 32) ^ seed());
  fs::path temp;
  do {
    std::ostringstream name;
    name << "." << path.filename().string() << ".isp-pack-" << std::hex << random() << ".tmp";
    temp = dir / name.str();
  } while (fs::exists(temp, ec));
  try {
    {
      std::ofstream file(temp, std::ios::binary | std::ios::trunc);
      if (!file) throw Failure{"cannot create a file in " + dir.string() + " (is it writable?)"};
      file.write(reinterpret_cast<const char*>(bytes.data()),
                 static_cast<std::streamsize>(bytes.size()));
      file.flush();
      if (!file) throw Failure{"cannot write " + temp.string() + " (disk full?)"};
    }
    if (modeFrom) {
      const auto perms = fs::status(*modeFrom, ec).permissions();
      if (!ec) fs::permissions(temp, perms, fs::perm_options::replace, ec);
      if (ec) throw Failure{"cannot set the permissions of " + temp.string() + ": " + ec.message()};
    }
    fs::rename(temp, path, ec);
    if (ec) throw Failure{"cannot replace " + target + ": " + ec.message()};
  } catch (...) {
    fs::remove(temp, ec);
    throw;
  }
}

struct Args {
  std::vector<std::string> positional;
  std::optional<std::string> output;
};

Args ParseArgs(const std::vector<std::string>& args) {
  Args parsed;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-o" || a == "--output") {
      if (i + 1 >= args.size()) throw Failure{a + " needs a file name", 2};
      if (parsed.output) throw Failure{"give -o only once", 2};
      parsed.output = args[++i];
    } else if (a.size() > 1 && a[0] == '-') {
      throw Failure{"unknown option " + a + " (see isp-pack --help)", 2};
    } else {
      parsed.positional.push_back(a);
    }
  }
  return parsed;
}

void ExpectPositional(const Args& args, std::size_t n, std::string_view usage) {
  if (args.positional.size() != n) throw Failure{"usage: isp-pack " + std::string(usage), 2};
}

firmware::ChainScan ScanOrFail(std::span<const std::uint8_t> bytes, const std::string& tool) {
  firmware::ChainScan scan = firmware::ScanChain(bytes);
  if (scan.state == firmware::ChainState::Corrupt)
    throw Failure{tool + " carries a corrupt chain: " + scan.problem + ".\n" +
                  "Nothing was written. Restore " + tool + " from a clean build or a copy."};
  return scan;
}

int Add(const Args& args, std::ostream& out) {
  if (args.positional.size() < 2) throw Failure{"usage: isp-pack add TOOL IMAGE... [-o OUT]", 2};
  const std::string& tool = args.positional[0];
  Bytes bytes = ReadWhole(tool, "tool");
  const firmware::ChainScan scan = ScanOrFail(bytes, tool);
  const std::size_t carried = scan.blocks.size();
  const std::size_t adding = args.positional.size() - 1;
  if (carried + adding > 0xFFFF)
    throw Failure{"a chain carries at most 65,535 programs; " + tool + " already carries " +
                  Grouped(carried)};

  // Every image is read and checked before anything is written.
  std::vector<std::pair<Bytes, device::ImageLayout>> images;
  for (std::size_t i = 1; i < args.positional.size(); ++i) {
    const std::string& name = args.positional[i];
    Bytes image = ReadWhole(name, "image");
    std::optional<device::ImageLayout> layout;
    for (const auto& info : device::kLayouts)
      if (info.imageSize == image.size()) layout = info.layout;
    if (!layout)
      throw Failure{"image " + name + " holds " + Grouped(image.size()) +
                    " bytes, which is no image size. A raw (decoded) image holds one of:" +
                    AcceptedSizes() + "\nNothing was written."};
    images.emplace_back(std::move(image), *layout);
  }

  if (scan.state == firmware::ChainState::NoChain) {
    const auto marker = firmware::StartMarker();
    bytes.insert(bytes.end(), marker.begin(), marker.end());
  }
  for (const auto& [image, layout] : images) {
    const Bytes block = firmware::EncodeChainBlock(image);
    bytes.insert(bytes.end(), block.begin(), block.end());
  }
  const std::string target = args.output.value_or(tool);
  WriteAtomically(target, bytes, tool);

  if (scan.state == firmware::ChainState::NoChain) out << "started a chain in " << target << "\n";
  for (std::size_t i = 0; i < images.size(); ++i)
    out << "added " << args.positional[i + 1] << " (" << device::Info(images[i].second).name
        << ") as program " << images.size() - i << "\n";
  out << target << " now carries " << carried + adding << " program"
      << (carried + adding == 1 ? "" : "s") << "\n";
  return 0;
}

int List(const Args& args, std::ostream& out, std::ostream& err) {
  ExpectPositional(args, 1, "list TOOL");
  const std::string& tool = args.positional[0];
  CheckFile(tool, "tool");
  const firmware::ChainScan scan = firmware::ScanChain(tool);
  // Nothing carried is a state of the tool, not a fault: said plainly, exit 0.
  if (scan.state == firmware::ChainState::NoChain) {
    err << "isp-pack: " << tool << " carries no programs (no chain is appended to it); add "
        << "them with isp-pack add " << tool << " IMAGE...\n";
    return 0;
  }
  if (scan.state == firmware::ChainState::Valid && scan.blocks.empty()) {
    err << "isp-pack: " << tool << " carries no programs (its chain holds only the start "
        << "marker); add them with isp-pack add " << tool << " IMAGE...\n";
    return 0;
  }
  if (scan.state == firmware::ChainState::Corrupt && scan.blocks.empty()) {
    err << "isp-pack: " << tool << ": the chain is damaged: " << scan.problem
        << "; the tool can use none of its programs. Restore " << tool
        << " from a clean build or a copy, then isp-pack add\n";
    return 1;
  }
  // Nobody to ask: a program whose header names no kind is listed with an empty caption, as
  // after a cancelled dialog.
  firmware::LoadSettings settings;
  settings.toolPath = tool;  // no service argument, no marker: nothing overrides a kind
  firmware::LoadedProgram program;
  std::vector<std::size_t> damaged;
  for (std::size_t i = 0; i < scan.blocks.size(); ++i) {
    program.programIndex = static_cast<std::uint16_t>(i + 1);
    firmware::LoadProgram(program, settings);
    // A failed read leaves ProgramIndex 0; a cancelled device choice leaves no caption.
    std::string_view note;
    if (program.programIndex == 0) {
      note = ", check value does not match";
      damaged.push_back(i + 1);
    } else if (program.caption.empty())
      note = ", names no hardware kind";
    out << firmware::ProgramListEntry(program, static_cast<std::uint16_t>(i + 1)) << "  ["
        << device::Info(scan.blocks[i].layout).name << note << "]\n";
  }
  if (scan.state == firmware::ChainState::Corrupt) {
    err << "isp-pack: " << tool << ": the chain is corrupt after program " << scan.blocks.size()
        << ": " << scan.problem << "\n";
    return 1;
  }
  if (!damaged.empty()) {
    // The tool stops its program list at the first of these: the programs after it are not
    // offered either.
    err << "isp-pack: " << tool << ": program";
    for (std::size_t i = 0; i < damaged.size(); ++i) err << (i == 0 ? " " : ", ") << damaged[i];
    err << (damaged.size() == 1 ? " does" : " do") << " not decode (check value does not match); "
        << (damaged.front() == 1 ? std::string("the tool can use none of its programs")
                                 : "the tool lists only the programs before program " +
                                       std::to_string(damaged.front()))
        << ". Rebuild the chain: isp-pack strip, then isp-pack add\n";
    return 1;
  }
  return 0;
}

int Extract(const Args& args, std::ostream& out) {
  ExpectPositional(args, 2, "extract TOOL N [-o FILE]");
  const std::string& tool = args.positional[0];
  const std::string& number = args.positional[1];
  unsigned long n = 0;
  if (number.empty() || number.size() > 5 ||
      number.find_first_not_of("0123456789") != std::string::npos)
    n = 0;
  else
    n = std::stoul(number);
  if (n < 1 || n > 0xFFFF)
    throw Failure{"N is a program number from 1 to 65,535, not " + number, 2};
  CheckFile(tool, "tool");
  const firmware::ChainScan scan = firmware::ScanChain(tool);
  if (n > scan.blocks.size()) {
    if (scan.state == firmware::ChainState::Corrupt)
      throw Failure{tool + ": the chain is corrupt after program " + Grouped(scan.blocks.size()) +
                    " (" + scan.problem + "), so program " + number + " cannot be reached"};
    throw Failure{tool + " carries " + Grouped(scan.blocks.size()) + " program" +
                  (scan.blocks.size() == 1 ? "" : "s") + "; there is no program " + number +
                  " (see isp-pack list " + tool + ")"};
  }
  Bytes buffer(device::kImageBufferSize);
  const firmware::ReadResult read =
      firmware::ReadFromChain(tool, static_cast<std::uint16_t>(n), buffer);
  if (read.outcome != firmware::ReadOutcome::Success)
    throw Failure{"program " + number + " of " + tool +
                  " does not decode (File read error): its check value does not match"};
  const auto& info = device::Info(*read.layout);
  const std::string target = args.output.value_or("program-" + std::to_string(n) + ".bin");
  WriteAtomically(target, std::span<const std::uint8_t>(buffer).first(info.imageSize),
                  std::nullopt);
  out << "wrote program " << n << " (" << info.name << ", " << Grouped(info.imageSize)
      << " bytes) to " << target << "\n";
  return 0;
}

int Strip(const Args& args, std::ostream& out) {
  ExpectPositional(args, 1, "strip TOOL [-o OUT]");
  const std::string& tool = args.positional[0];
  Bytes bytes = ReadWhole(tool, "tool");
  const firmware::ChainScan scan = firmware::ScanChain(bytes);
  if (scan.state == firmware::ChainState::Corrupt)
    throw Failure{tool + " carries a corrupt chain (" + scan.problem +
                  "); without its start marker the tool proper cannot be told from the chain. "
                  "Nothing was written. Restore " +
                  tool + " from a clean build or a copy."};
  const std::string target = args.output.value_or(tool);
  if (scan.state == firmware::ChainState::NoChain) {
    if (args.output) WriteAtomically(target, bytes, tool);
    out << tool << " carries no chain; nothing to strip"
        << (args.output ? " (copied unchanged to " + target + ")" : std::string()) << "\n";
    return 0;
  }
  bytes.resize(scan.markerOffset);
  WriteAtomically(target, bytes, tool);
  out << "removed " << scan.blocks.size() << " program" << (scan.blocks.size() == 1 ? "" : "s")
      << " and the start marker; " << target << " holds " << Grouped(bytes.size()) << " bytes\n";
  return 0;
}

int Layouts(std::ostream& out) {
  for (const auto& info : device::kLayouts)
    out << std::left << std::setw(12) << info.name << std::right << "image " << std::setw(7)
        << Grouped(info.imageSize) << " bytes, block " << std::setw(7) << Grouped(info.blockLength)
        << " bytes\n";
  return 0;
}

}  // namespace

int RunPack(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.empty()) {
    err << kUsage;
    return 2;
  }
  const std::string& command = args[0];
  if (command == "--help" || command == "-h" || command == "help") {
    out << kUsage;
    return 0;
  }
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  try {
    if (command == "add") return Add(ParseArgs(rest), out);
    if (command == "list") return List(ParseArgs(rest), out, err);
    if (command == "extract") return Extract(ParseArgs(rest), out);
    if (command == "strip") return Strip(ParseArgs(rest), out);
    if (command == "layouts") return Layouts(out);
    throw Failure{"unknown command " + command + " (see isp-pack --help)", 2};
  } catch (const Failure& failure) {
    err << "isp-pack: " << failure.message << "\n";
    return failure.code;
  } catch (const std::exception& e) {
    err << "isp-pack: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace isp::tools::pack
