/*
 * Adds, lists, signs, extracts and removes the programs that a tool file carries in a chain after
 * its own bytes. RunPack picks the command and ParseArgs fills one Args for it; problems travel up
 * as a Failure, which RunPack turns into a message and an exit code. Commands that change the tool
 * read it whole, scan the chain, build the new bytes in memory and pass them to WriteAtomically
 * last, so a refusal on the way leaves the tool as it was. Two numberings meet here: program
 * numbers count from the newest block back, while signature positions count from the start marker
 * on.
 */
#include "tools/pack/pack.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <optional>
#include <random>
#include <sstream>
#include <string_view>

#include "cli/option_table.h"
#include "firmware/container.h"
#include "firmware/program.h"
#include "firmware/kinds.h"
#include "firmware/signature.h"

#include <sodium.h>

namespace isp::tools::pack {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Ends with the heading of the option list, because UsageText puts the generated option rows
// between this text and kUsageTail.
constexpr std::string_view kUsageHead =
    "usage: isp-pack COMMAND ...\n"
    "\n"
    "The tool carries its firmware as a chain of enciphered programs appended to its own file;\n"
    "program 1 is the one appended last. isp-pack works on any file, the tool or a copy.\n"
    "\n"
    "commands:\n"
    "  add TOOL IMAGE... [-o OUT] [--key NAME.key]\n"
    "                                 encipher each raw image and append it to the chain (the\n"
    "                                 start marker first when TOOL carries none); the last\n"
    "                                 IMAGE becomes program 1. Without -o, TOOL is rewritten.\n"
    "  add TOOL IMAGE --signature SIG --public NAME.pub [-o OUT]\n"
    "                                 the same for one IMAGE signed elsewhere\n"
    "  list TOOL [--keys KEYS.pub]    one line per carried program, as the tool's program list\n"
    "                                 shows it, with the image layout and its signature\n"
    "                                 (checked against the public keys in KEYS when given)\n"
    "  keygen NAME                    make a signing key pair: NAME.key (private, mode 0600;\n"
    "                                 keep it off the build machine) and NAME.pub\n"
    "  sign TOOL N --key NAME.key [-o OUT]\n"
    "                                 sign carried program N. Without -o, TOOL is rewritten.\n"
    "  statement IMAGE --public NAME.pub [-o FILE]\n"
    "                                 write the bytes to sign for IMAGE (default\n"
    "                                 IMAGE.statement) for a signer outside isp-pack, e.g.\n"
    "                                 openssl pkeyutl -sign -rawin or a hardware token; it\n"
    "                                 must give back the 64-byte Ed25519 signature\n"
    "  extract TOOL N [-o FILE]       write program N's decoded image (default program-N.bin)\n"
    "  strip TOOL [-o OUT]            remove the chain. Without -o, TOOL is rewritten.\n"
    "  layouts                        the fourteen image layouts and their sizes\n"
    "  --help                         this text\n"
    "  --version                      the version of isp-pack\n"
    "\n"
    "options (each takes its value as -o FILE or -o=FILE):\n";
// These codes are the ones RunPack returns: Failure carries 1 unless the throw site gives 2 for a
// usage error.
constexpr std::string_view kUsageTail =
    "\n"
    "exit codes: 0 done, 1 the command failed (nothing was written), 2 a usage error\n";

// An error that ends the command: the message says what is wrong and what to do.
struct Failure {
  // Printed by RunPack after the prefix "isp-pack: ", so the text starts without the program's
  // name.
  std::string message;
  // The exit code. Throw sites that blame the command line pass 2 instead.
  int code = 1;
};

std::string Grouped(std::uint64_t n) {  // 32768 -> "32,768"
  const std::string digits = std::to_string(n);
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits still to come are a multiple of three: in "32768" that is
    // at i = 2, with three left. The test i > 0 keeps "768" from becoming ",768".
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

// Builds the list from the same table LayoutOfImage searches, so the sizes offered in the message
// are the sizes accepted. Each entry starts with a line break, so the text can follow a colon
// directly.
std::string AcceptedSizes() {
  std::string text;
  for (const auto& info : device::kLayouts)
    text += "\n  " + Grouped(info.imageSize) + " bytes (" + std::string(info.name) + ")";
  return text;
}

// The largest files isp-pack reads, by role: a size is checked before anything is read, so a
// huge or endless input is refused at once rather than read into memory.
constexpr std::uintmax_t kMaxToolBytes = 256u << 20;  // far above any build of the tool
// 64 << 10 is 65,536 bytes. TextOf applies the same limit to public key files.
constexpr std::uintmax_t kMaxSmallFileBytes = 64u << 10;  // keys, signatures

// Refuses a missing path, a folder, or anything but a regular file (a FIFO would block the
// read, a device would be read without end), with a message that names the file's role.
void CheckFile(const std::string& path, std::string_view role) {
  // With an error_code the query reports trouble through its result instead of throwing, so the
  // messages below stay in the form RunPack prints. The status follows symbolic links, so a link
  // to a regular file passes.
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (!fs::exists(status)) throw Failure{std::string(role) + " " + path + " does not exist"};
  if (fs::is_directory(status))
    throw Failure{std::string(role) + " " + path + " is a directory, not a file"};
  // Has to come before the trial open below, since opening a FIFO for reading waits until someone
  // writes to it.
  if (!fs::is_regular_file(status))
    throw Failure{std::string(role) + " " + path +
                  " is not a regular file (a FIFO, device or socket); isp-pack reads only files"};
  // A trial open, closed again at once. It finds missing read permission here, where the message
  // can name the file's role.
  if (!std::ifstream(path, std::ios::binary))
    throw Failure{"cannot open " + std::string(role) + " " + path + " for reading"};
}

// Returns the file's whole contents or throws. `role` appears in the messages only, and the
// default limit is the one for tool files.
Bytes ReadWhole(const std::string& path, std::string_view role,
                std::uintmax_t maxBytes = kMaxToolBytes) {
  CheckFile(path, role);
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) throw Failure{"cannot read " + std::string(role) + " " + path + ": " + ec.message()};
  // Compared before the buffer is allocated, so the limit also bounds the memory a wrong file name
  // can cost.
  if (size > maxBytes)
    throw Failure{std::string(role) + " " + path + " holds " + Grouped(size) +
                  " bytes, more than any " + std::string(role) + " (at most " +
                  Grouped(maxBytes) + "); check the file name"};
  std::ifstream file(path, std::ios::binary);
  Bytes bytes(size);
  file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A file that shrank after its size was taken gives a short read and is refused here. An empty
  // file passes: zero bytes are asked for and zero arrive.
  if (!file || file.gcount() != static_cast<std::streamsize>(bytes.size()))
    throw Failure{"cannot read " + std::string(role) + " " + path};
  return bytes;
}

// Refuses an output that is one of the command's inputs: writing it would destroy the input.
void RefuseInputAsOutput(const std::string& output, const std::vector<std::string>& inputs) {
  // Compares the files themselves, not the spelling of their paths, so "./a.bin" and a hard link
  // to a.bin are both recognised. For an output that does not exist yet, equivalent returns false
  // and sets ec, which is the ordinary case and needs no handling.
  std::error_code ec;
  for (const std::string& input : inputs)
    if (fs::equivalent(output, input, ec))
      throw Failure{"the output " + output + " is the input " + input +
                    "; writing it would destroy the input. Name another file with -o", 2};
}

// Creates `temp` (never an existing file, nor a link planted in its place), writes `bytes` and
// makes sure they reached the disk.
void WriteNewFile(const fs::path& temp, std::span<const std::uint8_t> bytes) {
#ifdef _WIN32
  // O_BINARY keeps the C runtime from turning each 0x0A byte into CR LF, which would corrupt
  // programs and keys.
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_BINARY;
#else
  // O_EXCL makes the open fail when the name is already taken; O_NOFOLLOW refuses a link as the
  // last part of the path.
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
#endif
  // Mode 0600 from the moment of creation, so a private key is not readable by others at first and
  // narrowed later. Callers that want wider permissions set them afterwards.
  const int fd = ::open(temp.string().c_str(), flags, 0600);
  if (fd < 0)
    throw Failure{"cannot create " + temp.string() + ": " + std::strerror(errno) +
                  " (is the folder writable?)"};
  std::size_t done = 0;
  bool ok = true;
  while (ok && done < bytes.size()) {
    // Writes at most 1 MiB (1,048,576 bytes) a call, which also fits the unsigned count of the
    // Windows function. The system may take fewer bytes than offered, so `done` advances by what
    // was really written and the loop goes on from there.
    const auto chunk = std::min<std::size_t>(bytes.size() - done, 1u << 20);
    const auto n = ::write(fd, bytes.data() + done, static_cast<unsigned>(chunk));
    // Zero counts as failure too; otherwise a write that makes no progress would loop without end.
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
#ifdef _WIN32
  ok = ok && ::_commit(fd) == 0;
#else
  // The contents must be on disk before WriteAtomically renames the file. Otherwise a crash could
  // leave the target's name on a file whose data never arrived.
  ok = ok && ::fsync(fd) == 0;
#endif
  // The call to close stands first so that it runs even when an earlier step failed; with the
  // operands swapped, a failed write would leave the descriptor open. An error reported by close
  // also counts as a failed write.
  ok = (::close(fd) == 0) && ok;
  if (!ok) throw Failure{"cannot write " + temp.string() + " (disk full?)"};
}

// The folder entry of a rename reaches the disk too, so a crash leaves the old or the new file.
void SyncFolder(const fs::path& dir) {
#ifndef _WIN32
  // The new file is already in place when this runs, so a folder that cannot be opened is passed
  // over rather than reported as a failed command.
  const int fd = ::open(dir.string().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
#endif
}

// How an output path may be written: the tool rewritten in place follows a symbolic link to
// the file the user named; a new output (-o, extract) never writes through one, since a link
// planted in a shared folder would point it at someone else's file.
enum class Target : std::uint8_t { InPlace, New };

// Writes `bytes` to a new temporary file beside the real target and renames it over the
// target, so that a failure never leaves a half-written file. `modeFrom` names a file whose
// permissions (the executable bits above all) the result takes.
void WriteAtomically(const std::string& target, std::span<const std::uint8_t> bytes,
                     const std::optional<std::string>& modeFrom, Target kind = Target::New) {
  std::error_code ec;
  fs::path path(target);
  // Tested on the path as given, before anything resolves it: the status call further down follows
  // links and could not tell one from its target.
  if (fs::is_symlink(path, ec)) {
    if (kind == Target::New)
      throw Failure{"output " + target + " is a symbolic link; isp-pack does not write through " +
                    "one. Name the file itself, or remove the link"};
    // Renaming over a link would replace the link and leave the file behind it unchanged. Working
    // on the resolved path keeps the link and puts the temporary file in the real file's folder.
    path = fs::canonical(path, ec);
    if (ec) throw Failure{"cannot follow the link " + target + ": " + ec.message()};
  }
  ec.clear();
  // An output that does not exist yet is fine and passes both checks below; they refuse only what
  // exists in the wrong form.
  const fs::file_status status = fs::status(path, ec);
  if (fs::is_directory(status)) throw Failure{"output " + target + " is a directory"};
  if (fs::exists(status) && !fs::is_regular_file(status))
    throw Failure{"output " + target + " is not a regular file (a device, FIFO or socket); " +
                  "isp-pack writes only files. Name a file with -o"};
  // A bare name such as "out.bin" has no parent part, so the current folder stands in for it.
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  if (!fs::is_directory(dir, ec))
    throw Failure{"output directory " + dir.string() + " does not exist; create it first"};
  std::random_device seed;
  // Two draws from the random device are joined into one 64-bit seed. The name only has to be
  // unlikely to exist; if it does exist, the exclusive create in WriteNewFile refuses it.
  std::mt19937_64 random((static_cast<std::uint64_t>(seed()) << 32) ^ seed());
  std::ostringstream name;
  // For isp.exe this gives ".isp.exe.isp-pack-", the number in hex, then ".tmp".
  name << "." << path.filename().string() << ".isp-pack-" << std::hex << random() << ".tmp";
  // The temporary file stays in the target's folder because a rename cannot replace a file on
  // another file system.
  const fs::path temp = dir / name.str();
  // The order matters: contents first, then permissions, then the rename, then the folder. Until
  // the rename the target is untouched, so a failure in the first two steps costs no more than the
  // temporary file.
  try {
    WriteNewFile(temp, bytes);
    if (modeFrom) {
      // Permissions are set before the rename, so the target does not appear for a moment with the
      // 0600 the temporary file was created with. For a tool, that would take away its executable
      // bit.
      const auto perms = fs::status(*modeFrom, ec).permissions();
      if (!ec) fs::permissions(temp, perms, fs::perm_options::replace, ec);
      // Covers both steps above: ec holds either the failed status query or the failed change.
      if (ec) throw Failure{"cannot set the permissions of " + temp.string() + ": " + ec.message()};
    } else {
      // Mode 0644, the ordinary one for results that are not programs, such as an extracted image
      // or a statement.
      fs::permissions(temp,
                      fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                          fs::perms::others_read,
                      fs::perm_options::replace, ec);
    }
    // Replaces an existing target in one step, so another process opening it finds either the old
    // file or the new one.
    fs::rename(temp, path, ec);
    if (ec) throw Failure{"cannot replace " + target + ": " + ec.message()};
    SyncFolder(dir);
  } catch (...) {
    // The reason for the failure is held by the exception, so the outcome of this removal may
    // overwrite ec without loss.
    fs::remove(temp, ec);
    throw;
  }
}

// One set of slots serves the commands that take arguments. ParseArgs fills it without knowing
// which command runs, so each command checks for itself that what it needs is there.
struct Args {
  std::vector<std::string> positional;
  std::optional<std::string> output;
  std::optional<std::string> key;        // --key: a private key file
  std::optional<std::string> signature;  // --signature: a detached signature file
  std::optional<std::string> publicKey;  // --public: the signer's public key file
  std::optional<std::string> keys;       // --keys: public keys to check against
};

// A file named once: a second one would leave it unclear which is meant.
template <std::optional<std::string> Args::*slot>
std::string TakeFile(Args& args, std::string_view name, std::string_view value) {
  // The returned text is the refusal, and an empty string means the value was taken. The option's
  // name is put in front here so that one template serves the options of the table.
  if (value.empty()) return std::string(name) + " needs a file name, got \"\"";
  // -o and --output share one slot, so giving one of each is refused just like giving -o twice.
  if (args.*slot) return "give " + std::string(name) + " only once";
  args.*slot = std::string(value);
  return {};
}

// Takes the word whatever the count; how many are right depends on the command, which checks
// later.
std::string TakePositional(Args& args, std::string_view word) {
  args.positional.emplace_back(word);
  return {};
}

using OptionRow = cli::OptionRow<Args>;
// A new option needs a slot in Args and a row here. The help text and the parser both read this
// table, so they cannot drift apart.
constexpr OptionRow kOptions[] = {
    {.name = "-o",
     .valueName = "FILE",
     .takeOrRefuse = TakeFile<&Args::output>,
     .wants = "a file name",
     .help = "where the result goes, as each command tells; --output is the same"},
    {.name = "--output",
     .valueName = "FILE",
     .takeOrRefuse = TakeFile<&Args::output>,
     .wants = "a file name"},
    {.name = "--key",
     .valueName = "NAME.key",
     .takeOrRefuse = TakeFile<&Args::key>,
     .wants = "a file name",
     .help = "add: sign each added program with this private key; sign: the key to sign with"},
    {.name = "--signature",
     .valueName = "SIG",
     .takeOrRefuse = TakeFile<&Args::signature>,
     .wants = "a file name",
     .help = "add: one IMAGE with a signature made elsewhere over its statement (see "
             "statement), with --public; checked before it is added"},
    {.name = "--public",
     .valueName = "NAME.pub",
     .takeOrRefuse = TakeFile<&Args::publicKey>,
     .wants = "a file name",
     .help = "the public key of the signer (add --signature, statement)"},
    {.name = "--keys",
     .valueName = "KEYS.pub",
     .takeOrRefuse = TakeFile<&Args::keys>,
     .wants = "a file name",
     .help = "list: check the signatures against the public keys in KEYS"},
};
// Checked while compiling, so a malformed row stops the build instead of surfacing when the option
// is used.
static_assert(cli::RowsAreWellFormed<Args>(kOptions, "-"));

std::string UsageText() {
  std::string text(kUsageHead);
  cli::AppendOptionsHelp<Args>(text, kOptions, {.width = 92, .indent = 33});
  return text + std::string(kUsageTail);
}

Args ParseArgs(const std::vector<std::string>& args) {
  Args parsed;
  // ParseOptions answers with an error text, empty on success. It becomes a Failure with code 2,
  // since the command line is at fault and no file has been touched.
  const std::string error = cli::ParseOptions(
      cli::CommandLine<Args>{.rows = kOptions, .optionPrefix = "-", .positional = TakePositional},
      args, parsed);
  if (!error.empty()) throw Failure{error + " (see isp-pack --help)", 2};
  return parsed;
}

// Demands the exact number. Add takes a varying number of images and so makes its own check.
void ExpectPositional(const Args& args, std::size_t n, std::string_view usage) {
  if (args.positional.size() != n) throw Failure{"usage: isp-pack " + std::string(usage), 2};
}

// A signed Windows program ends in its certificate table, after the chain: a chain written
// anew would land after the table or take it in, and would break the signature either way.
void RefuseSigned(const firmware::ChainScan& scan, const std::string& tool) {
  // A chain that reaches the end of the file has nothing behind it, so the file passes.
  if (scan.chainEnd == scan.fileSize) return;
  throw Failure{tool + " is signed: an Authenticode certificate table follows its chain, and " +
                "changing the chain would break that signature. Nothing was written. Pack a " +
                "copy of the unsigned isp.exe, then sign it (scripts/release.sh does both)."};
}

// The gate for the commands that rewrite a chain. What it returns is either a valid chain without
// known damage or no chain; callers still have to tell these two apart.
firmware::ChainScan ScanOrFail(std::span<const std::uint8_t> bytes, const std::string& tool) {
  // Parts of the result such as the offsets refer to `bytes` as scanned, so they hold only until
  // the buffer is changed.
  firmware::ChainScan scan = firmware::ScanChain(bytes);
  RefuseSigned(scan, tool);
  if (scan.state == firmware::ChainState::Corrupt)
    throw Failure{tool + " carries a corrupt chain: " + scan.problem + ".\n" +
                  "Nothing was written. Restore " + tool + " from a clean build or a copy."};
  // Also refuses a chain whose scan succeeded but whose block count does not fit, the case List
  // reports when more programs are stated than found. Rewriting such a chain would record the
  // smaller count as the right one.
  if (const auto damage = firmware::ChainDamage(scan, scan.blocks.size()))
    throw Failure{tool + ": " + *damage + ".\nNothing was written. Restore " + tool +
                  " from a clean build or a copy."};
  return scan;
}

// A tool file: the tool proper, the signature table (when any), the start marker, the blocks.
struct ToolParts {
  // Either Valid or NoChain here, since ScanOrFail throws for the rest.
  firmware::ChainScan scan;
  // Stays empty when the file has no chain or no table, so its entries can be copied without
  // asking first.
  firmware::SignatureTable table;
  // Bytes before this offset are kept unchanged when the chain is rebuilt.
  std::uint64_t properEnd = 0;  // where the tool proper ends
};

ToolParts SplitTool(std::span<const std::uint8_t> bytes, const std::string& tool) {
  // Starts with the whole file as the tool proper, which is already the answer when no chain is
  // found.
  ToolParts parts{ScanOrFail(bytes, tool), {}, bytes.size()};
  if (parts.scan.state != firmware::ChainState::Valid) return parts;
  // The search is given just the bytes in front of the start marker, because the table sits
  // between the tool proper and the marker.
  parts.table = firmware::FindSignatureTable(bytes.first(parts.scan.markerOffset));
  // A damaged table cannot be carried over, and replacing it with a new one would silently drop
  // the signatures it held.
  if (!parts.table.damage.empty())
    throw Failure{tool + ": " + parts.table.damage + ". Nothing was written. Rebuild the chain " +
                  "(isp-pack strip, then isp-pack add with the key), or restore " + tool};
  // With the marker at 1,000,000 and a table starting at 999,000, the tool proper ends at 999,000;
  // without a table it ends at 1,000,000.
  parts.properEnd = parts.table.present ? parts.table.offset : parts.scan.markerOffset;
  return parts;
}

// The tool proper, the chain's table (`entries`, and `programs` as the count the chain will
// hold), the start marker and the blocks that followed it in `bytes` (none when it carried no
// chain).
Bytes Reassemble(std::span<const std::uint8_t> bytes, const ToolParts& parts,
                 std::span<const firmware::SignedEntry> entries, std::uint16_t programs) {
  // The copy stops at properEnd and so leaves out the old table; the entries worth keeping come
  // back through `entries`. The blocks themselves are copied as they are, without being enciphered
  // again.
  Bytes out(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(parts.properEnd));
  const Bytes table = firmware::EncodeSignatureTable(entries, programs);
  out.insert(out.end(), table.begin(), table.end());
  // Written afresh in both cases, so a tool without a chain gets its marker here and the blocks
  // can simply follow.
  const auto marker = firmware::StartMarker();
  out.insert(out.end(), marker.begin(), marker.end());
  // The old marker is four bytes long and has just been replaced, so the copy begins after it: for
  // a marker at 1,000,000, at byte 1,000,004. Without a chain markerOffset has no meaning, hence
  // the test.
  if (parts.scan.state == firmware::ChainState::Valid)
    out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(parts.scan.markerOffset + 4),
               bytes.end());
  return out;
}

// Reads key files as text under the small limit, so a tool or image named by mistake is refused by
// its size.
std::string TextOf(const std::string& path, std::string_view role) {
  const Bytes bytes = ReadWhole(path, role, kMaxSmallFileBytes);
  return {bytes.begin(), bytes.end()};
}

firmware::SecretKey ReadSecretKey(const std::string& path) {
  // The message below names the path and the expected form but does not quote the text, so a
  // mistyped key does not end up in a terminal log.
  const auto key = firmware::ParseSecretKeyText(TextOf(path, "private key"));
  if (!key)
    throw Failure{path + " is not a private key as isp-pack keygen writes it " +
                  "(isp-ed25519-secret followed by 128 hex digits)"};
  return *key;
}

// Every key of a public-key file (one a line).
std::vector<firmware::TrustedKey> ReadPublicKeys(const std::string& path) {
  std::istringstream lines(TextOf(path, "public key file"));
  std::vector<firmware::TrustedKey> keys;
  std::string line;
  // Counts from 1 so that the message names the line as an editor shows it.
  for (int number = 1; std::getline(lines, line); ++number) {
    std::string error;
    // A line has three outcomes: a key is kept, an error text ends the command, and a line that
    // gives neither is passed over.
    if (auto key = firmware::ParsePublicKeyLine(line, error)) keys.push_back(std::move(*key));
    else if (!error.empty())
      throw Failure{path + " line " + std::to_string(number) + " is " + error};
  }
  // Guarantees at least one key, which DetachedEntry and WriteStatement rely on when they take
  // keys[0].
  if (keys.empty()) throw Failure{path + " holds no public key; make one with isp-pack keygen"};
  return keys;
}

// A raw image as the tool identifies it.
firmware::LoadedProgram Identified(std::span<const std::uint8_t> image, device::ImageLayout layout) {
  // The image is copied to the start of the program's own buffer, so it must not be longer than
  // that buffer; callers pass images whose size matches a layout. Image and layout are both set
  // before IdentifyLoadedProgram runs, as it is handed nothing else.
  firmware::LoadedProgram program;
  std::copy(image.begin(), image.end(), program.image.begin());
  program.layout = layout;
  firmware::IdentifyLoadedProgram(program);
  return program;
}

// The bytes the maker signs for a raw image, to be signed with `key`.
Bytes StatementOf(std::span<const std::uint8_t> image, device::ImageLayout layout,
                  const firmware::PublicKey& key) {
  // The statement is built from the image, its layout, its identity and the key's id, but not from
  // the position in the chain. That is why WriteStatement can produce it before anyone knows where
  // the image will be added.
  return firmware::EncodeStatement(firmware::StatementFor(
      image, layout, Identified(image, layout).identity, firmware::KeyIdOf(key)));
}

// Makes the table entry for one image. The position is stored beside the signed statement, not
// inside it.
firmware::SignedEntry SignedBy(std::span<const std::uint8_t> image, device::ImageLayout layout,
                               std::uint16_t position, const firmware::SecretKey& key) {
  firmware::PublicKey publicKey{};
  // libsodium's 64-byte Ed25519 secret key holds the 32-byte seed followed by the 32-byte public
  // key, so the second half is what the statement and the check need.
  std::copy(key.begin() + 32, key.end(), publicKey.begin());
  const Bytes statement = StatementOf(image, layout, publicKey);
  const firmware::Signature signature = firmware::Sign(statement, key);
  // Checks the fresh signature at once, so a key file whose two halves do not belong together is
  // noticed before an unusable entry reaches the table.
  if (!firmware::VerifySignature(statement, signature, publicKey))
    throw Failure{"the private key does not sign correctly (its public half is damaged); make a "
                  "new pair with isp-pack keygen"};
  return {position, statement, Bytes(signature.begin(), signature.end())};
}

// Puts `entry` in place of any entry for the same position.
void PutEntry(std::vector<firmware::SignedEntry>& entries, firmware::SignedEntry entry) {
  // Removing first keeps one entry per position: signing a program a second time replaces its
  // signature rather than adding another.
  std::erase_if(entries, [&](const auto& e) { return e.position == entry.position; });
  entries.push_back(std::move(entry));
  // Keeps the table in chain order whatever order the programs were signed in.
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.position < b.position; });
}

// The size alone decides. Should two rows of the table share a size, the first would win.
std::optional<device::ImageLayout> LayoutOfImage(std::size_t size) {
  for (const auto& info : device::kLayouts)
    if (info.imageSize == size) return info.layout;
  return std::nullopt;
}

// Sets `layout` only once the size has matched; when it throws, the caller's value is left alone.
Bytes ReadImage(const std::string& name, device::ImageLayout& layout) {
  CheckFile(name, "image");
  std::error_code ec;
  const auto size = fs::file_size(name, ec);
  // A failed size query is treated like an unknown size, so no layout is chosen from a number that
  // means nothing.
  const auto found = ec ? std::nullopt : LayoutOfImage(size);
  if (!found)
    throw Failure{"image " + name + " holds " + Grouped(size) +
                  " bytes, which is no image size. A raw (decoded) image holds one of:" +
                  AcceptedSizes() + "\nNothing was written."};
  layout = *found;
  // The matched size doubles as the limit, so a file that has grown since the check is refused
  // rather than read under the wrong layout.
  return ReadWhole(name, "image", size);
}

// A signature made elsewhere for `image`: checked against the statement the tool will check.
firmware::SignedEntry DetachedEntry(const Args& args, std::span<const std::uint8_t> image,
                                    device::ImageLayout layout, std::uint16_t position) {
  // The key's id is part of the statement, so without the public key the signed bytes could not be
  // rebuilt.
  if (!args.publicKey)
    throw Failure{"--signature needs --public NAME.pub, the key the signature was made with", 2};
  const std::vector<firmware::TrustedKey> keys = ReadPublicKeys(*args.publicKey);
  const Bytes signature = ReadWhole(*args.signature, "signature", kMaxSmallFileBytes);
  // Checked before the copy into the fixed-size array below, which a longer file would overrun.
  if (signature.size() != firmware::kSignatureBytes)
    throw Failure{"the signature in " + *args.signature + " is " + Grouped(signature.size()) +
                  " bytes; an Ed25519 signature is 64 raw bytes. Nothing was written."};
  // Built by the same function as the statement command's output, so image and key give the same
  // bytes here as were handed to the signer. When the file holds several keys, the first one
  // counts in both places.
  const Bytes statement = StatementOf(image, layout, keys[0].key);
  firmware::Signature raw{};
  std::copy(signature.begin(), signature.end(), raw.begin());
  if (!firmware::VerifySignature(statement, raw, keys[0].key))
    throw Failure{"the signature in " + *args.signature + " is not " + keys[0].name +
                  "'s signature of this image's statement: it was made for another image or " +
                  "with another key (make the statement with isp-pack statement). Nothing was " +
                  "written."};
  // The checked bytes themselves go into the entry, together with the place the image is about to
  // take.
  return {position, statement, signature};
}

std::string ShortSha256(std::span<const std::uint8_t> image) {
  std::array<std::uint8_t, crypto_hash_sha256_BYTES> hash{};
  crypto_hash_sha256(hash.data(), image.data(), image.size());
  // Six bytes make twelve hex digits, short enough for a list line and still enough to compare
  // images by eye.
  return firmware::Hex(std::span(hash).first(6));
}

// What a program will be called in the tool's list, and the hash that tells images apart.
struct Known {
  std::string name;  // "image keypad.bin" or "program 2"
  std::string caption;
  firmware::ImageHash hash;
};

// The kind's name followed directly by the version label. WarnAboutImages compares this text to
// find programs a user could not tell apart.
std::string CaptionOf(const firmware::LoadedProgram& program) {
  std::uint8_t kind = program.hardwareKind;
  return std::string(firmware::HardwareKindName(kind)) + program.versionLabel;
}

// The programs already carried, as the tool would list them.
std::vector<Known> CarriedPrograms(const std::string& tool, std::size_t count) {
  std::vector<Known> known;
  // One buffer of the largest image size serves each read in turn; the bytes past the current
  // image may be left over from an earlier one.
  Bytes buffer(device::kImageBufferSize);
  for (std::size_t n = 1; n <= count; ++n) {
    const auto read = firmware::ReadFromChain(tool, static_cast<std::uint16_t>(n), buffer);
    // A program that does not decode has no image to compare with, so it is left out here; List is
    // where it is reported.
    if (read.outcome != firmware::ReadOutcome::Success) continue;
    // Cut to the layout's size, because the rest of the buffer would change the hash.
    const auto image = std::span<const std::uint8_t>(buffer).first(device::Info(*read.layout).imageSize);
    const auto program = Identified(image, *read.layout);
    known.push_back({"program " + std::to_string(n), CaptionOf(program), firmware::HashImage(image)});
  }
  return known;
}

// Warns of what the tool would take without a word but a line engineer should hear of: an
// image that names no hardware kind, the same image twice, two programs listed alike.
void WarnAboutImages(const std::vector<std::pair<Bytes, device::ImageLayout>>& images,
                     const std::vector<std::string>& names, std::vector<Known> known,
                     std::ostream& err) {
  // `known` is taken by value and grows with the loop, so an image is compared with the carried
  // programs and also with those named before it on the same command line.
  for (std::size_t i = 0; i < images.size(); ++i) {
    const auto& [image, layout] = images[i];
    const auto program = Identified(image, layout);
    const Known self{"image " + names[i], CaptionOf(program), firmware::HashImage(image)};
    // Kind 0 means the image names no hardware. This is a warning and not a refusal, because the
    // tool can still ask the user.
    if (program.hardwareKind == 0)
      err << "isp-pack: warning: " << self.name << " names no hardware kind; the tool asks which "
          << "device it is for every time it loads it. Check that it is the right file\n";
    for (const Known& other : known) {
      // The hash is tested first: the same image also has the same caption, and one warning about
      // it is enough.
      if (other.hash == self.hash)
        err << "isp-pack: warning: " << self.name << " is the same image as " << other.name
            << "\n";
      else if (program.hardwareKind != 0 && other.caption == self.caption)
        err << "isp-pack: warning: " << self.name << " is listed as \"" << self.caption
            << "\", like " << other.name << "; the program list cannot tell them apart\n";
    }
    // Added after the comparison; before it, the image would be reported as a duplicate of itself.
    known.push_back(self);
  }
}

// Works in three stages: read and check the inputs, build the new file in memory, then write once.
// Several images therefore go in together or not at all.
int Add(const Args& args, std::ostream& out, std::ostream& err) {
  if (args.positional.size() < 2) throw Failure{"usage: isp-pack add TOOL IMAGE... [-o OUT]", 2};
  const std::string& tool = args.positional[0];
  Bytes bytes = ReadWhole(tool, "tool");
  const ToolParts parts = SplitTool(bytes, tool);
  const firmware::ChainScan& scan = parts.scan;
  // Zero when the tool has no chain yet, which makes the first new program position 1.
  const std::size_t carried = scan.blocks.size();
  if (args.key && args.signature) throw Failure{"give --key or --signature, not both", 2};
  if (args.signature && args.positional.size() != 2)
    throw Failure{"--signature signs one image: add it on its own", 2};
  const std::optional<firmware::SecretKey> key =
      args.key ? std::optional(ReadSecretKey(*args.key)) : std::nullopt;
  const std::size_t adding = args.positional.size() - 1;
  // Positions and the table's count are 16-bit, and the casts below rely on this limit. With
  // 65,530 programs carried, five more fit and a sixth is refused.
  if (carried + adding > 0xFFFF)
    throw Failure{"a chain carries at most 65,535 programs; " + tool + " already carries " +
                  Grouped(carried)};

  // Every image is read and checked before anything is written.
  std::vector<std::pair<Bytes, device::ImageLayout>> images;
  for (std::size_t i = 1; i < args.positional.size(); ++i) {
    device::ImageLayout layout{};
    Bytes image = ReadImage(args.positional[i], layout);
    images.emplace_back(std::move(image), layout);
  }
  if (args.output) {
    // The tool is left out of this list, since rewriting it is what the command does without -o;
    // the images and key files have no such excuse.
    std::vector<std::string> inputs(args.positional.begin() + 1, args.positional.end());
    for (const auto& file : {args.key, args.signature, args.publicKey})
      if (file) inputs.push_back(*file);
    RefuseInputAsOutput(*args.output, inputs);
  }
  // Prints warnings and lets the command go on. CarriedPrograms reads the tool from disk, which at
  // this point still holds the old chain.
  WarnAboutImages(images, {args.positional.begin() + 1, args.positional.end()},
                  CarriedPrograms(tool, carried), err);
  // Places count from the start marker, so the new programs follow the carried ones.
  std::vector<firmware::SignedEntry> entries = parts.table.entries;
  for (std::size_t i = 0; i < images.size(); ++i) {
    // With two programs carried and three images given, the new positions are 3, 4 and 5.
    // Positions already in the table stay right, because blocks are added only at the end.
    const auto position = static_cast<std::uint16_t>(carried + i + 1);
    // A detached signature that fails its check throws from this loop, still ahead of the write.
    if (key) PutEntry(entries, SignedBy(images[i].first, images[i].second, position, *key));
    if (args.signature)
      PutEntry(entries, DetachedEntry(args, images[i].first, images[i].second, position));
  }

  // The count already includes the new programs although their blocks follow only in the loop
  // below; stating the old count would make table and chain disagree.
  bytes = Reassemble(bytes, parts, entries, static_cast<std::uint16_t>(carried + adding));
  for (const auto& [image, layout] : images) {
    const Bytes block = firmware::EncodeChainBlock(image);
    bytes.insert(bytes.end(), block.begin(), block.end());
  }
  const std::string target = args.output.value_or(tool);
  // The tool is also the source of the permissions, so a result written with -o stays executable
  // when the tool was.
  WriteAtomically(target, bytes, tool, args.output ? Target::New : Target::InPlace);

  if (scan.state == firmware::ChainState::NoChain) out << "started a chain in " << target << "\n";
  // The last image becomes program 1, so three images are reported as programs 3, 2 and 1.
  // Programs carried before move up by the number added.
  for (std::size_t i = 0; i < images.size(); ++i)
    out << "added " << args.positional[i + 1] << " (" << device::Info(images[i].second).name
        << ") as program " << images.size() - i
        << (key || args.signature ? ", signed" : "") << "\n";
  out << target << " now carries " << carried + adding << " program"
      << (carried + adding == 1 ? "" : "s") << "\n";
  return 0;
}

// Declared ahead because List uses it and its definition comes after.
std::string SignatureNote(const firmware::LoadedProgram& program,
                          const firmware::SignatureTable& table, std::uint16_t position,
                          bool checked);

// Prints one line per program to `out` and then at most one closing problem to `err`, taking the
// checks at the end in order; the first that applies gives exit code 1. The lines stay useful even
// when the chain is partly unreadable.
int List(const Args& args, std::ostream& out, std::ostream& err) {
  ExpectPositional(args, 1, "list TOOL");
  const std::string& tool = args.positional[0];
  CheckFile(tool, "tool");
  // Scans without RefuseSigned, so a tool with a certificate table can be listed; nothing here
  // writes to it.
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
  if (args.keys) settings.trustedKeys = ReadPublicKeys(*args.keys);
  // Read only for a valid chain, since a corrupt one gives no marker offset to look in front of.
  const firmware::SignatureTable table =
      scan.state == firmware::ChainState::Valid ? firmware::ReadSignatureTable(tool, scan.markerOffset)
                                                : firmware::SignatureTable{};
  firmware::LoadedProgram program;
  std::vector<std::size_t> damaged;
  std::size_t refused = 0;
  // Walks in program order: block i belongs to program i + 1.
  for (std::size_t i = 0; i < scan.blocks.size(); ++i) {
    // Has to be set anew each time round, as `program` is reused and a failed load leaves the
    // index at 0.
    program.programIndex = static_cast<std::uint16_t>(i + 1);
    firmware::LoadProgram(program, settings);
    // A failed read leaves ProgramIndex 0; a cancelled device choice leaves no caption.
    std::string_view note;
    if (program.programIndex == 0) {
      note = ", check value does not match";
      damaged.push_back(i + 1);
    } else if (program.caption.empty())
      note = ", names no hardware kind";
    std::string signature;
    if (program.programIndex != 0) {
      // Turns the program number into a position: with five blocks, program 1 (i = 0) is at
      // position 5 and program 5 (i = 4) at position 1.
      signature = SignatureNote(program, table, static_cast<std::uint16_t>(scan.blocks.size() - i),
                                !settings.trustedKeys.empty());
      if (!firmware::Usable(program.trust.trust)) ++refused;
    }
    // Left out after a failed load, when the buffer does not hold this program's image and a hash
    // would describe something else.
    const std::string hash =
        program.programIndex == 0
            ? std::string()
            : ", sha256 " + ShortSha256(std::span<const std::uint8_t>(program.image)
                                            .first(device::Info(scan.blocks[i].layout).imageSize));
    out << firmware::ProgramListEntry(program, static_cast<std::uint16_t>(i + 1)) << "  ["
        << device::Info(scan.blocks[i].layout).name << note << hash << signature << "]\n";
  }
  // Reported ahead of refused signatures, because a damaged table explains why programs would be
  // refused.
  if (!table.damage.empty()) {
    err << "isp-pack: " << tool << ": " << table.damage
        << "; rebuild the chain with isp-pack strip, then isp-pack add --key\n";
    return 1;
  }
  if (refused > 0) {
    err << "isp-pack: " << refused << " program" << (refused == 1 ? " is" : "s are")
        << " not signed by a key in " << *args.keys << "; a tool trusting those keys will not "
        << "write " << (refused == 1 ? "it" : "them") << "\n";
    return 1;
  }
  if (scan.state == firmware::ChainState::Corrupt) {
    err << "isp-pack: " << tool << ": the chain is corrupt after program " << scan.blocks.size()
        << ": " << scan.problem << "\n";
    return 1;
  }
  // A chain can scan as valid and still be short, for instance when five programs are stated and
  // three are found.
  if (scan.statedPrograms && *scan.statedPrograms > scan.blocks.size()) {
    err << "isp-pack: " << tool << ": " << *firmware::ChainDamage(scan, scan.blocks.size())
        << ". Restore " << tool << " from a clean build or a copy\n";
    return 1;
  }
  if (!damaged.empty()) {
    // The tool stops its program list at the first of these: the programs after it are not
    // offered either.
    err << "isp-pack: " << tool << ": program";
    // The numbers were collected in ascending order, so front() below is the first program at
    // which the tool's list stops.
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

// ", signed by key 1a2b…" / ", not signed"; with keys, the verdict against them.
std::string SignatureNote(const firmware::LoadedProgram& program,
                          const firmware::SignatureTable& table, std::uint16_t position,
                          bool checked) {
  // With keys given, the verdict LoadProgram reached is shown and the table is not consulted.
  if (checked) return ", " + firmware::TrustText(program.trust);
  if (!table.present) return {};  // a chain of a tool that knows no signatures
  const auto entry = std::find_if(table.entries.begin(), table.entries.end(),
                                  [&](const auto& e) { return e.position == position; });
  if (entry == table.entries.end()) return ", not signed";
  // The key id is taken from the statement as stored. Nothing has verified the signature on this
  // path, and the note says so.
  const auto statement = firmware::DecodeStatement(entry->statement);
  if (!statement) return ", signature damaged";
  return ", signed by key " + firmware::Hex(statement->keyId) + " (not checked: give --keys)";
}

int Extract(const Args& args, std::ostream& out) {
  ExpectPositional(args, 2, "extract TOOL N [-o FILE]");
  const std::string& tool = args.positional[0];
  const std::string& number = args.positional[1];
  unsigned long n = 0;
  // At most five digits, so stoul cannot overflow; signs and spaces are refused too. Malformed
  // text becomes 0, which the range check below rejects together with a typed 0. "65536" gets
  // through here and fails there.
  if (number.empty() || number.size() > 5 ||
      number.find_first_not_of("0123456789") != std::string::npos)
    n = 0;
  else
    n = std::stoul(number);
  if (n < 1 || n > 0xFFFF)
    throw Failure{"N is a program number from 1 to 65,535, not " + number, 2};
  CheckFile(tool, "tool");
  const firmware::ChainScan scan = firmware::ScanChain(tool);
  // Only a number beyond the readable blocks is refused, so programs found ahead of a corrupt spot
  // can still be extracted.
  if (n > scan.blocks.size()) {
    if (scan.state == firmware::ChainState::Corrupt)
      throw Failure{tool + ": the chain is corrupt " +
                    (scan.blocks.empty() ? std::string("before its first program")
                                         : "after program " + Grouped(scan.blocks.size())) +
                    " (" + scan.problem + "), so program " + number + " cannot be reached"};
    throw Failure{tool + " carries " + Grouped(scan.blocks.size()) + " program" +
                  (scan.blocks.size() == 1 ? "" : "s") + "; there is no program " + number +
                  " (see isp-pack list " + tool + ")"};
  }
  // Large enough for the biggest layout; which part of it counts is known only after the read,
  // from the layout it reports.
  Bytes buffer(device::kImageBufferSize);
  const firmware::ReadResult read =
      firmware::ReadFromChain(tool, static_cast<std::uint16_t>(n), buffer);
  if (read.outcome != firmware::ReadOutcome::Success)
    throw Failure{"program " + number + " of " + tool +
                  " does not decode (File read error): its check value does not match"};
  const auto& info = device::Info(*read.layout);
  // Built from the parsed number, so "007" gives program-7.bin.
  const std::string target = args.output.value_or("program-" + std::to_string(n) + ".bin");
  // Extracting over the tool would replace it with a single image, so this is refused even for the
  // default name.
  RefuseInputAsOutput(target, {tool});
  WriteAtomically(target, std::span<const std::uint8_t>(buffer).first(info.imageSize),
                  std::nullopt);
  out << "wrote program " << n << " (" << info.name << ", " << Grouped(info.imageSize)
      << " bytes) to " << target << "\n";
  return 0;
}

// Cuts the file off where the chain's belongings begin. The tool proper comes first in the file,
// so nothing has to be moved.
int Strip(const Args& args, std::ostream& out) {
  ExpectPositional(args, 1, "strip TOOL [-o OUT]");
  const std::string& tool = args.positional[0];
  Bytes bytes = ReadWhole(tool, "tool");
  // Does not go through ScanOrFail: a chain with damage other than corruption can still be
  // removed, and other messages recommend strip as the first step of rebuilding it.
  const firmware::ChainScan scan = firmware::ScanChain(bytes);
  RefuseSigned(scan, tool);
  if (scan.state == firmware::ChainState::Corrupt)
    throw Failure{tool + " carries a corrupt chain (" + scan.problem +
                  "); without its start marker the tool proper cannot be told from the chain. "
                  "Nothing was written. Restore " +
                  tool + " from a clean build or a copy."};
  const std::string target = args.output.value_or(tool);
  // Without -o there is nothing to do and the tool is not rewritten; with -o the caller still gets
  // the output file it asked for.
  if (scan.state == firmware::ChainState::NoChain) {
    if (args.output) WriteAtomically(target, bytes, tool, Target::New);
    out << tool << " carries no chain; nothing to strip"
        << (args.output ? " (copied unchanged to " + target + ")" : std::string()) << "\n";
    return 0;
  }
  // The signature table belongs to the chain: it goes with it.
  const auto table = firmware::FindSignatureTable(std::span(bytes).first(scan.markerOffset));
  // An intact table moves the cut from the marker back to the table's start, so the signatures go
  // together with the programs they cover.
  bytes.resize(table.present && table.damage.empty() ? table.offset : scan.markerOffset);
  WriteAtomically(target, bytes, tool, args.output ? Target::New : Target::InPlace);
  out << "removed " << scan.blocks.size() << " program" << (scan.blocks.size() == 1 ? "" : "s")
      << " and the start marker; " << target << " holds " << Grouped(bytes.size()) << " bytes\n";
  return 0;
}

// Writes a key to a new file only: an existing key is never overwritten, and the private key
// is never readable by others, not even for a moment.
void WriteKeyFile(const std::string& path, std::string_view text, bool secret) {
  std::error_code ec;
  // symlink_status looks at the name itself, so a link that points nowhere also counts as
  // existing. The exclusive create in WriteNewFile covers a file that appears after this check.
  if (fs::exists(fs::symlink_status(path, ec)))
    throw Failure{path + " already exists; a key is never overwritten. Choose another NAME or " +
                  "move the old key away first"};
  WriteNewFile(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  // The public half is widened to 0644 so others can read it; the private one keeps the 0600 it
  // was created with.
  if (!secret)
    fs::permissions(path,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                        fs::perms::others_read,
                    fs::perm_options::replace, ec);
}

int Keygen(const Args& args, std::ostream& out) {
  ExpectPositional(args, 1, "keygen NAME");
  const std::string& name = args.positional[0];
  const auto [publicKey, secretKey] = firmware::NewKeyPair();
  // Just the last part of the path becomes the key's name: "keys/maker" gives "maker".
  const std::string keyName = fs::path(name).filename().string();
  // Checked before the private key is written, so an existing .pub does not leave a new .key
  // without its partner.
  if (fs::exists(name + ".pub")) throw Failure{name + ".pub already exists; a key is never overwritten"};
  WriteKeyFile(name + ".key", firmware::SecretKeyText(secretKey), true);
  WriteKeyFile(name + ".pub", firmware::PublicKeyLine(publicKey, keyName) + "\n", false);
  out << "wrote " << name << ".key (private: keep it off the build machine and out of any "
      << "repository) and " << name << ".pub (key id " << firmware::Hex(firmware::KeyIdOf(publicKey))
      << "; build the tool with -DISP_TRUSTED_KEYS=" << name << ".pub)\n";
  return 0;
}

// Signs a program already in the chain by rebuilding the table in front of it; the block stays as
// it is. The signature is made over the decoded image, the same as when Add signs a raw one.
int SignCarried(const Args& args, std::ostream& out) {
  ExpectPositional(args, 2, "sign TOOL N --key NAME.key [-o OUT]");
  if (!args.key) throw Failure{"sign needs --key NAME.key", 2};
  const std::string& tool = args.positional[0];
  const std::string& number = args.positional[1];
  // Malformed or overlong numbers become 0, which the range check after the scan refuses.
  const auto n = number.find_first_not_of("0123456789") == std::string::npos && !number.empty() &&
                         number.size() <= 5
                     ? std::stoul(number)
                     : 0;
  const firmware::SecretKey key = ReadSecretKey(*args.key);
  Bytes bytes = ReadWhole(tool, "tool");
  const ToolParts parts = SplitTool(bytes, tool);
  if (n < 1 || n > parts.scan.blocks.size())
    throw Failure{tool + " carries " + Grouped(parts.scan.blocks.size()) + " program" +
                  (parts.scan.blocks.size() == 1 ? "" : "s") + "; there is no program " + number,
                  2};
  Bytes image(device::kImageBufferSize);
  const auto read = firmware::ReadFromChain(tool, static_cast<std::uint16_t>(n), image);
  if (read.outcome != firmware::ReadOutcome::Success)
    throw Failure{"program " + number + " of " + tool + " does not decode; nothing was signed"};
  // Cut to the real image size before signing, since leftover buffer bytes would otherwise enter
  // the statement.
  image.resize(device::Info(*read.layout).imageSize);
  std::vector<firmware::SignedEntry> entries = parts.table.entries;
  // The reverse of the program number: with five programs, program 1 is at position 5 and program
  // 5 at position 1.
  const auto position = static_cast<std::uint16_t>(parts.scan.blocks.size() - n + 1);
  // Signatures of the other programs are kept, and an earlier one for this program is replaced.
  PutEntry(entries, SignedBy(image, *read.layout, position, key));
  const std::string target = args.output.value_or(tool);
  // The stated count stays the same, as no program is added; only the table's length may change,
  // which shifts the marker and the blocks.
  WriteAtomically(target,
                  Reassemble(bytes, parts, entries, static_cast<std::uint16_t>(parts.scan.blocks.size())),
                  tool, args.output ? Target::New : Target::InPlace);
  out << "signed program " << n << " of " << target << "\n";
  return 0;
}

// The first half of signing elsewhere; Add with --signature is the second. No private key is
// needed, just the public one whose id goes into the statement.
int WriteStatement(const Args& args, std::ostream& out) {
  ExpectPositional(args, 1, "statement IMAGE --public NAME.pub [-o FILE]");
  if (!args.publicKey) throw Failure{"statement needs --public NAME.pub, the key that will sign", 2};
  const std::string& name = args.positional[0];
  device::ImageLayout layout{};
  const Bytes image = ReadImage(name, layout);
  const auto keys = ReadPublicKeys(*args.publicKey);
  const Bytes statement = StatementOf(image, layout, keys[0].key);
  const std::string target = args.output.value_or(name + ".statement");
  // The public key file is protected as well as the image, since a slip with -o could name either.
  RefuseInputAsOutput(target, {name, *args.publicKey});
  WriteAtomically(target, statement, std::nullopt);
  out << "wrote the statement of " << name << " (" << Identified(image, layout).identity.text
      << ") to " << target
      << "; sign it with " << keys[0].name << "'s private key and give the 64-byte signature to "
      << "isp-pack add --signature\n";
  return 0;
}

// Needs no file and no arguments. setw holds for one output only, so it is repeated for each
// column; seven characters fit sizes up to "999,999".
int Layouts(std::ostream& out) {
  for (const auto& info : device::kLayouts)
    out << std::left << std::setw(12) << info.name << std::right << "image " << std::setw(7)
        << Grouped(info.imageSize) << " bytes, block " << std::setw(7) << Grouped(info.blockLength)
        << " bytes\n";
  return 0;
}

}  // namespace

// The single entry point. It takes its streams as parameters and returns the exit code instead of
// ending the process, so it can be called from other code as well as from main.
int RunPack(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // Nothing asked for is a usage error, so the help goes to `err` with code 2; when asked for, it
  // goes to `out` with code 0.
  if (args.empty()) {
    err << UsageText();
    return 2;
  }
  const std::string& command = args[0];
  if (command == "--help" || command == "-h" || command == "help") {
    out << UsageText();
    return 0;
  }
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  // Parsing happens inside the try as well, so a refused option ends in the same kind of message
  // as a failed command.
  try {
    if (command == "add") return Add(ParseArgs(rest), out, err);
    if (command == "list") return List(ParseArgs(rest), out, err);
    if (command == "extract") return Extract(ParseArgs(rest), out);
    if (command == "strip") return Strip(ParseArgs(rest), out);
    if (command == "layouts") return Layouts(out);
    if (command == "keygen") return Keygen(ParseArgs(rest), out);
    if (command == "sign") return SignCarried(ParseArgs(rest), out);
    if (command == "statement") return WriteStatement(ParseArgs(rest), out);
    throw Failure{"unknown command " + command + " (see isp-pack --help)", 2};
  } catch (const Failure& failure) {
    err << "isp-pack: " << failure.message << "\n";
    return failure.code;
  } catch (const std::exception& e) {
    // Takes what the commands do not turn into a Failure themselves, such as running out of
    // memory, so the user gets a message and code 1 instead of an abort.
    err << "isp-pack: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace isp::tools::pack
