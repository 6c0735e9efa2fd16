/*
 * Goes through the steps of a press one by one and writes to one stream what each finds.
 * checkFile() fills values_, which checkHost() and checkServer() then read, so it has to come
 * first; the client library and the record are looked at without it. Findings go through
 * problemLine(), which counts, or noteLine(), which only prints, and passed() and conclude() go by
 * that count alone. checkServer() does a dry run of the fill with components of its own, and
 * reportTable() describes the table from what that run opened and counted.
 */
#include "fill/SettingsCheck.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <initializer_list>

#include "db/ClientLibrary.h"
#include "db/ColumnKind.h"
#include "db/Connection.h"
#include "db/Errors.h"
#include "db/Fields.h"
#include "db/HostLookup.h"
#include "db/ServerWait.h"
#include "db/Session.h"
#include "db/Table.h"
#include "db/TableDescription.h"
#include "fill/BarcodeRecord.h"
#include "fill/DatabaseComponents.h"
#include "fill/FailureText.h"
#include "fill/FillRun.h"
#include "fill/SettingsFile.h"
#include "fill/ShellText.h"
#include "osutils/AppendFile.h"
#include "osutils/DynamicLibrary.h"
#include "osutils/FilePermissions.h"

namespace codbarras {

namespace {

// The order is that of the file's lines, and checkFile() uses one index for the values, these
// names and kNotUtf8Effects; index 3 is the password, whose text it withholds.
constexpr std::size_t kValues = 4;
constexpr const char* kValueNames[kValues] = {"database", "host", "login", "password"};
// What a value that is not UTF-8 does, by line. A press sends the bytes as the file holds them
// (on Windows, text in the ANSI code page) and the session speaks utf8mb4, so the server takes
// them as UTF-8. The host gets no note: the server never sees it, and the name is looked up as
// the system reads its bytes (on Windows in the ANSI code page), which saving as UTF-8 would
// spoil.
constexpr const char* kNotUtf8Effects[kValues] = {
    // database
    "the session speaks UTF-8 (utf8mb4), so the server refuses this database name.",
    // host
    nullptr,
    // login
    "the session speaks UTF-8 (utf8mb4), so the server finds no login by this name.",
    // password
    "the server matches them only with a password set in the same encoding, not with one set "
    "from a UTF-8 tool (the mysql client, HeidiSQL, phpMyAdmin)."};
constexpr std::string_view kUtf8Mark = "\xef\xbb\xbf";
constexpr char kCtrlZ = 26;

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// Whether every byte above ASCII belongs to a well-formed UTF-8 sequence.
bool isUtf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        char32_t codePoint = 0;
        // utf8Sequence() gives 0 for ASCII, so ASCII is stepped over first; without this branch
        // plain text would count as not UTF-8.
        if (static_cast<unsigned char>(text[at]) < 0x80) {
            ++at;
        } else if (const std::size_t length = utf8Sequence(text.substr(at), codePoint)) {
            at += length;
        } else {
            return false;
        }
    }
    return true;
}

bool isAscii(const std::string& text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) > 127) {
            return false;
        }
    }
    return true;
}

// The file's first bytes, as they stand on disk: enough for its first lines.
std::string firstBytes(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::string bytes(64 * 1024, '\0');
    file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A read() past the end fails, but gcount() still tells what arrived: a short file gives its
    // own length, and one that did not open gives an empty string.
    bytes.resize(static_cast<std::size_t>(file.gcount()));
    return bytes;
}

// The raw lines, split at LF, without the CRs: what a press reads, before its cut at 255
// characters and its stop at the first empty line.
std::vector<std::string> rawLines(std::string_view bytes) {
    std::vector<std::string> lines(1);
    for (const char c : bytes) {
        if (c == kCtrlZ) {
            break;
        }
        if (c == '\n') {
            lines.emplace_back();
        } else if (c != '\r') {
            lines.back() += c;
        }
    }
    // A final LF opens a line that holds nothing, dropped here: a LF b LF gives two lines. An
    // empty line in the middle stays, which keeps the later indices right.
    if (lines.back().empty()) {
        lines.pop_back();
    }
    return lines;
}

// The length in parentheses of a type such as "char(13)" or "varchar(20)"; none for others.
std::optional<unsigned long> declaredLength(std::string_view type) {
    const bool character = type.rfind("char(", 0) == 0 || type.rfind("varchar(", 0) == 0;
    if (!character) {
        return std::nullopt;
    }
    const std::size_t open = type.find('(');
    unsigned long length = 0;
    // The prefix test guarantees the parenthesis. For "varchar(20)" the digits give 2, then 2 * 10
    // + 0 = 20, and the closing parenthesis ends the loop.
    for (std::size_t i = open + 1; i < type.size() && type[i] >= '0' && type[i] <= '9'; ++i) {
        length = length * 10 + static_cast<unsigned long>(type[i] - '0');
    }
    return length;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts) {
        text += (text.empty() ? "" : ", ") + part;
    }
    return text;
}

// The session's encryption in one line, with whether the server's certificate was verified
// (the settings name no certificate authority: only by the login's password) and if not, why.
std::string tlsLine(const SessionTls& tls) {
    if (tls.library == "Off") {
        return "not encrypted: the client library has no TLS";
    }
    if (!tls.encrypted()) {
        return "not encrypted: the server offers no TLS";
    }
    return "encrypted: " + (tls.version.empty() ? "" : tls.version + ", ") + tls.cipher +
           (tls.certificateVerified
                ? "; server certificate verified by the login's password"
                : "; server certificate not verified: " + tls.notVerifiedBecause);
}

}  // namespace

std::string quotedValue(const std::string& value) {
    std::string shown = "\"";
    for (const char c : value) {
        // Without the cast a signed char above 0x7F is negative and would pass the test below 32,
        // so UTF-8 letters would come out escaped. A tab gives \x09.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 32 || byte == 127) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            shown += escaped;
        } else {
            shown += c;
        }
    }
    return shown + "\"";
}

void SettingsCheck::problemLine(const std::string& text) {
    // Every problem is counted here and nowhere else, which is what passed() and conclude() rely
    // on.
    ++problems_;
    out_ << "    problem: " << text << '\n';
}

void SettingsCheck::noteLine(const std::string& text) {
    out_ << "    note: " << text << '\n';
}

void SettingsCheck::problem(const std::string& text) {
    problemLine(text);
}

// Fills values_ for the later steps. When the reader throws midway, the values read up to then
// stay in values_. The result is false only after a problem, while notes on odd content leave it
// true.
bool SettingsCheck::checkFile() {
    std::filesystem::path path;
    try {
        path = settingsFilePath();
    } catch (const InOutError& error) {
        out_ << "Settings file: quintrel.txt in the current directory\n";
        problemLine(std::string(error.what()) + ": the current directory is gone.");
        return false;
    }
    out_ << "Settings file: " << path.string() << '\n';
    for (const std::string& exposure : settingsFileExposure(path)) {
        noteLine(exposure);
    }

    values_.clear();
    try {
        // With the press's own reader, which also refuses what a press refuses.
        SettingsFile file(path);
        // The line number is ignored: index i stands for line i + 1 as long as the reader calls
        // back in line order.
        readSettingsValues(file, [&](int, const std::string& value) { values_.push_back(value); });
        file.close();
    } catch (const std::exception& error) {
        problemLine(std::string(error.what()) + ".");
        return false;
    }
    // The bytes as they stand, for the notes on what the reading passes over.
    const std::string bytes = firstBytes(path);

    // A CR ends no line; a press drops it. One that no LF follows (after further CRs) joins
    // two lines into one value.
    const std::size_t crAlone = [&] {
        // In a CR LF b the run of CRs leads to the LF and the search goes on after it; in a CR b
        // it leads to b, and the index of that CR is returned. After a run at the very end i
        // becomes size(), not npos, since ++i would wrap npos to 0 and start over.
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (bytes[i] == '\r') {
                const std::size_t next = bytes.find_first_not_of('\r', i);
                if (next != std::string::npos && bytes[next] != '\n') {
                    return i;
                }
                i = next == std::string::npos ? bytes.size() : next;
            }
        }
        return std::string::npos;
    }();
    bool notUtf8 = false;
    for (std::size_t i = 0; i < kValues; ++i) {
        const std::string name = kValueNames[i];
        out_ << "  line " << i + 1 << ", " << name << ": ";
        if (i >= values_.size()) {
            out_ << "missing\n";
            continue;
        }
        const std::string& value = values_[i];
        // A value joined across a lone CR may hold the password.
        if (i == 3 || crAlone != std::string::npos) {
            // size() counts bytes, which equal characters only in ASCII: "ção" in UTF-8 has 3
            // characters but 5 bytes, so the unit changes with the content.
            out_ << value.size() << (isAscii(value) ? " characters" : " bytes") << " (not shown)\n";
        } else {
            out_ << quotedValue(value) << '\n';
        }
        // front() and back() need a value with at least one byte; this counts on the reader
        // stopping at the first empty line.
        if (isBlank(value.front()) || isBlank(value.back())) {
            const char* where = isBlank(value.front()) && isBlank(value.back()) ? "begins and ends"
                                : isBlank(value.front())                        ? "begins"
                                                                                : "ends";
            noteLine(std::string("the ") + name + " " + where +
                     " with a blank, which is part of the " + name +
                     ": the line holds the value whole.");
        }
        // By its line only: the password's text is never shown.
        if (kNotUtf8Effects[i] != nullptr && !isUtf8(value)) {
            notUtf8 = true;
            noteLine("line " + std::to_string(i + 1) +
                     " is not UTF-8: a press sends its bytes as they stand, and " +
                     kNotUtf8Effects[i]);
        }
    }

    if (bytes.rfind(kUtf8Mark, 0) == 0) {
        noteLine("the file begins with a UTF-8 byte order mark; the program passes over it.");
    }
    if (notUtf8) {
        noteLine(
            "a line that is not UTF-8 is what Notepad's encoding \"ANSI\" writes: saving the file "
            "again in Notepad with \"Save as\" and the encoding \"UTF-8\" mends it.");
    }
    if (crAlone != std::string::npos) {
        noteLine(
            "a line ends in CR alone (an old Mac format): a press joins it to the next line. Save "
            "the file with LF or CR LF line ends.");
    }
    const std::vector<std::string> lines = rawLines(bytes);
    const bool moreAfterGap = std::any_of(
        lines.begin() + static_cast<std::ptrdiff_t>(std::min(values_.size(), lines.size())),
        lines.end(), [](const std::string& line) { return !line.empty(); });
    if (values_.size() < kValues && moreAfterGap) {
        noteLine("line " + std::to_string(values_.size() + 1) +
                 " is empty: reading stops there, the lines after it are not read.");
    }
    for (std::size_t i = 0; i < std::min(values_.size(), lines.size()); ++i) {
        // values_ is already cut at the limit, so the raw line has to tell: 255 characters pass,
        // 256 give the note.
        if (lines[i].size() > SettingsFile::kMaxValueLength) {
            noteLine("line " + std::to_string(i + 1) +
                     " is longer than 255 characters; only the first 255 count.");
        }
    }
    if (values_.size() > kValues) {
        noteLine("the lines after the fourth are not used.");
    }
    // Lines after the fourth do not count here, as they are not used. ASCII letters saved as
    // UTF-16 have a zero byte each, which is how NULs get into a value.
    const bool nulInValues = std::any_of(
        values_.begin(),
        values_.begin() + static_cast<std::ptrdiff_t>(std::min(values_.size(), kValues)),
        [](const std::string& value) { return value.find('\0') != std::string::npos; });
    if (nulInValues) {
        noteLine(
            "the values hold NUL bytes, which the connection cuts them at: a file saved as "
            "UTF-16 without its mark reads this way; save it as UTF-8 or ANSI.");
    }
    if (bytes.find(kCtrlZ) != std::string::npos) {
        noteLine("a Ctrl-Z (end of file mark) ends the reading.");
    }
    if (values_.empty()) {
        noteLine("the file holds no values: a press connects with empty ones.");
    }
    if (values_.size() == 1) {
        noteLine("without a host the client library connects to this machine's local socket.");
    }
    if (values_.size() == 2) {
        noteLine("without a login the press connects with an empty login.");
    }
    // With two values both this note and the one before appear, with three only this one; with
    // none or one, the note about empty values or the local socket stands instead.
    if (values_.size() < 4 && values_.size() >= 2) {
        noteLine("without a password line the login is tried without a password.");
    }
    return true;
}

// Takes the host from values_, where a missing second line counts as an empty host. Neither the
// local socket nor a literal address needs a name service, so both return before the clock starts.
bool SettingsCheck::checkHost(std::chrono::seconds bound) {
    const std::string host = values_.size() > 1 ? values_[1] : "";
    if (host.empty() || host == "localhost") {
        out_ << "Host: this machine, through its local socket\n";
        return true;
    }
    out_ << "Host: " << quotedValue(host) << '\n';
    if (needsNoLookup(host)) {
        out_ << "  an address, used as it is\n";
        return true;
    }
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::string> addresses;
    try {
        // As a press looks it up: a name service that does not answer is given up on.
        addresses = addressesOf(host, 3306, start + bound, bound);
    } catch (const DatabaseError& error) {
        problemLine(std::string(error.what()) + ".");
        return false;
    }
    std::vector<std::string> distinct;
    for (std::string& address : addresses) {
        // A linear search keeps the order in which the lookup gave the addresses, which sorting
        // would lose.
        if (std::find(distinct.begin(), distinct.end(), address) == distinct.end()) {
            distinct.push_back(std::move(address));
        }
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    out_ << "  resolves to " << joined(distinct);
    if (took >= std::chrono::seconds(1)) {
        out_ << " (after " << took.count() / 1000 << " s)";
    }
    out_ << '\n';
    return true;
}

bool SettingsCheck::checkClientLibrary() {
    const ClientApi* api = nullptr;
    try {
        api = &loadClientLibrary();
    } catch (const std::exception& error) {
        out_ << "Client library:\n";
        problemLine(std::string(error.what()) + ".");
        return false;
    }
    // The address of a loaded function leads to the file it came from, so the path shown is that
    // of the library in use, not of a name that was searched for.
    std::string file = libraryFileAt(reinterpret_cast<const void*>(api->init));
    if (file.empty()) {
        file = "(its file is not known)";
    }
    std::string version = "unknown";
    using ClientInfo = const char* (*)();
    // Looked up in the same library as `init`, and optional: when the symbol is absent or gives
    // null, the version stays "unknown" and the step still succeeds.
    if (auto clientInfo = reinterpret_cast<ClientInfo>(
            symbolBeside(reinterpret_cast<const void*>(api->init), "mysql_get_client_info"))) {
        if (const char* text = clientInfo()) {
            version = text;
        }
    }
    out_ << "Client library: " << file << ", version " << version << '\n';
    return true;
}

void SettingsCheck::checkRecord(const std::optional<std::filesystem::path>& file) {
    std::filesystem::path place;
    try {
        place = file ? *file : BarcodeRecord::dailyFile(std::chrono::system_clock::now());
    } catch (const AppendError& error) {
        out_ << "Record:\n";
        noteLine(std::string("a press keeps no record of the barcodes it writes: ") + error.what() +
                 ".");
        return;
    }
    out_ << "Record: " << place.string() << '\n';
    const BarcodeRecord::Place found = BarcodeRecord::checkPlace(place);
    // Three outcomes: `problem` means the record cannot be written, a filled passedOver means that
    // the lines go to found.file instead of `place`, and neither means that `place` itself works.
    // None of them is counted, so passed() is unaffected.
    if (found.problem) {
        noteLine("the record cannot be written there (" + *found.problem +
                 "); a press still writes the barcodes and says so.");
    } else if (!found.passedOver.empty()) {
        noteLine("that file cannot be written now (" + found.passedOver +
                 "); a press writes its lines to " + found.file.string() + " and says so.");
    } else {
        out_ << "  can be written there\n";
    }
}

void SettingsCheck::checkServer() {
    DatabaseComponents components;
    for (std::size_t i = 0; i < values_.size(); ++i) {
        applySetting(components.connection, static_cast<int>(i + 1), values_[i]);
    }
    const Connection& connection = components.connection;
    out_ << "Server: " << quotedValue(connection.host()) << " port 3306, login "
         << quotedValue(connection.login()) << ", database " << quotedValue(connection.database())
         << '\n';
    try {
        // Handlers are tried in order, so the one for Cancelled has to stay ahead of the one for
        // std::exception, or a stop could be counted as a problem.
        components.connection.setConnected(true);
    } catch (const Cancelled&) {
        // A stop is the caller's to say, as at any other step.
        throw;
    } catch (const std::exception& error) {
        problemLine(std::string(error.what()) + ".");
        return;
    }
    out_ << "  answers and accepts the login; server version "
         << (components.session.serverVersion().empty() ? "unknown"
                                                        : components.session.serverVersion())
         << '\n';
    try {
        out_ << "  " << tlsLine(components.session.tls()) << '\n';
    } catch (const DatabaseError& error) {
        // Asking the server for the session's cipher failed: the session is lost.
        problemLine(std::string(error.what()) + ".");
        return;
    }
    out_ << "Table produto:\n";
    // The press itself, writing nothing: the open, the field and key checks, the survey and
    // the walk with its column bounds.
    FillSummary found;
    try {
        // `found` is passed by reference, so whatever was counted before an exception stays
        // readable in the handler.
        fillBarcodes(components, FillMode::DryRun, nullptr, found);
    } catch (const DatabaseError& error) {
        // An open table has a description to print, so its columns and key appear above the
        // problem; when opening it failed there is nothing to describe.
        if (components.produto.active()) {
            reportTable(components, found);
        }
        problemLine("a press stops with \"" + withFullStop(error.what()) + "\"");
        return;
    }
    reportTable(components, found);
}

void SettingsCheck::reportTable(const DatabaseComponents& components, const FillSummary& found) {
    const Table& produto = components.produto;
    const TableDescription& description = produto.description();
    for (const Field* field : std::initializer_list<const Field*>{
             &components.codigo, &components.filial, &components.codigoBarra}) {
        const auto type = description.columnType(field->fieldName());
        out_ << "  " << field->fieldName() << ": "
             << (type ? std::string(*type) : std::string(kindName(field->kind())))
             << ", accepted\n";
        if (field->kind() == ColumnKind::String && type) {
            const auto length = declaredLength(*type);
            // declaredLength() gives 10 for "char(10)", which is noted, and 20 for "varchar(20)",
            // which is not; a type such as "text" has no length here and moves on to the ENUM and
            // SET test.
            if (length && *length < 13) {
                noteLine("the column holds " + std::to_string(*length) +
                         " characters; a barcode has 13, so a press stops at the first product "
                         "waiting.");
            } else if (type->rfind("enum(", 0) == 0 || type->rfind("set(", 0) == 0) {
                noteLine("an ENUM or SET column takes only the barcodes it lists.");
            }
        }
    }
    const std::vector<std::string> key = produto.keyColumnNames();
    if (!produto.keyFromIndex()) {
        out_ << "  a row is identified by Codigo, Filial and CodigoBarra together: no primary "
                "key or unique index over NOT NULL columns lies within these columns\n";
        noteLine(
            "identical rows are written by one UPDATE; a primary key on (Codigo, Filial) "
            "tells every row apart.");
    } else {
        // Primary and unique keys are told apart by their columns: the key is called primary when
        // its list equals the table's primary key.
        out_ << "  a row is identified by " << joined(key)
             << (key == description.primaryKey() ? " (the primary key)" : " (a unique index)")
             << '\n';
    }
    // The dry run writes no row, so `written` here is the number of rows a press would write.
    out_ << "  products waiting for a barcode: " << found.written << '\n';
    if (found.negativeCodes > 0) {
        noteLine(std::to_string(found.negativeCodes) + " more with a negative code " +
                 (found.negativeCodes == 1 ? "keeps" : "keep") +
                 " the placeholder: such a code gives no barcode.");
    }
    if (found.missingCodes > 0) {
        noteLine(std::to_string(found.missingCodes) + " more without a code " +
                 (found.missingCodes == 1 ? "keeps" : "keep") + " the placeholder.");
    }
}

void SettingsCheck::conclude() {
    if (passed()) {
        out_ << "A press of Ok would work with these settings.\n";
    } else {
        out_ << "A press of Ok would fail: " << problems_
             << (problems_ == 1 ? " problem" : " problems") << " above.\n";
    }
}

}  // namespace codbarras
