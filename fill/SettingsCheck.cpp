#include "fill/SettingsCheck.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "db/ClientLibrary.h"
#include "db/ColumnKind.h"
#include "db/Connection.h"
#include "db/Errors.h"
#include "db/ResultStream.h"
#include "db/Session.h"
#include "db/TableDescription.h"
#include "fill/FillRun.h"
#include "fill/SettingsFile.h"
#include "osutils/DynamicLibrary.h"
#include "osutils/FilePermissions.h"
#include "osutils/Network.h"

namespace codbarras {

namespace {

constexpr std::size_t kValues = 4;
constexpr const char* kValueNames[kValues] = {"database", "host", "login", "password"};
constexpr std::string_view kUtf8Mark = "\xef\xbb\xbf";
constexpr char kCtrlZ = 26;

bool isBlank(char c) {
    return c == ' ' || c == '\t';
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
    bytes.resize(static_cast<std::size_t>(file.gcount()));
    return bytes;
}

// UTF-16 starts with its byte order mark, or else holds a NUL beside most ASCII letters.
bool looksLikeUtf16(std::string_view bytes) {
    if (bytes.rfind("\xff\xfe", 0) == 0 || bytes.rfind("\xfe\xff", 0) == 0) {
        return true;
    }
    const std::string_view start = bytes.substr(0, 256);
    const auto nuls = std::count(start.begin(), start.end(), '\0');
    return start.size() >= 2 && nuls * 3 >= static_cast<std::ptrdiff_t>(start.size());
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
    if (lines.back().empty()) {
        lines.pop_back();
    }
    return lines;
}

// The result of one name look-up, shared with the thread that makes it: a resolver that never
// answers keeps only its own thread.
struct Lookup {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    int status = 0;
    std::vector<std::string> addresses;
};

void resolve(const std::shared_ptr<Lookup>& lookup, const std::string& host) {
    std::vector<std::string> found;
    const int status = lookUpAddresses(host, "3306", found);
    std::vector<std::string> addresses;
    for (std::string& shown : found) {
        if (std::find(addresses.begin(), addresses.end(), shown) == addresses.end()) {
            addresses.push_back(std::move(shown));
        }
    }
    const std::lock_guard<std::mutex> lock(lookup->mutex);
    lookup->status = status;
    lookup->addresses = std::move(addresses);
    lookup->finished = true;
    lookup->done.notify_all();
}

// The first value of the first row of a statement's answer.
std::optional<std::string> firstValue(Session& session, const std::string& statement) {
    session.execute(statement);
    ResultStream answer = session.readResult();
    std::optional<std::string> value;
    if (MYSQL_ROW row = answer.next()) {
        if (const auto text = valueAt(row, answer.lengths(), 0)) {
            value = std::string(*text);
        }
        answer.skipRest();
    }
    return value;
}

// The length in parentheses of a type such as "char(13)" or "varchar(20)"; none for others.
std::optional<unsigned long> declaredLength(std::string_view type) {
    const bool character = type.rfind("char(", 0) == 0 || type.rfind("varchar(", 0) == 0;
    if (!character) {
        return std::nullopt;
    }
    const std::size_t open = type.find('(');
    unsigned long length = 0;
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

}  // namespace

std::string quotedValue(const std::string& value) {
    std::string shown = "\"";
    for (const char c : value) {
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
    ++problems_;
    out_ << "    problem: " << text << '\n';
}

void SettingsCheck::noteLine(const std::string& text) {
    out_ << "    note: " << text << '\n';
}

void SettingsCheck::problem(const std::string& text) {
    problemLine(text);
}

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

    std::vector<std::string> values;
    std::string bytes;
    try {
        SettingsFile file(path);
        // The bytes as they stand, for what the reading itself passes over.
        bytes = firstBytes(path);
        if (looksLikeUtf16(bytes)) {
            problemLine("the file is UTF-16 (Notepad's \"Unicode\"): save it as UTF-8 or ANSI.");
            return false;
        }
        // As a press reads it: up to the first empty line.
        for (std::string value = file.readLine(); !value.empty(); value = file.readLine()) {
            values.push_back(std::move(value));
        }
        file.close();
    } catch (const std::exception& error) {
        problemLine(std::string(error.what()) + ".");
        return false;
    }

    const bool markKept = !values.empty() && values[0].rfind(kUtf8Mark, 0) == 0;
    if (markKept) {
        values[0].erase(0, kUtf8Mark.size());
    }
    bool crAlone = false;
    for (std::size_t i = 0; i + 1 < bytes.size() && !crAlone; ++i) {
        crAlone = bytes[i] == '\r' && bytes[i + 1] != '\n';
    }
    for (std::size_t i = 0; i < kValues; ++i) {
        const std::string name = kValueNames[i];
        out_ << "  line " << i + 1 << ", " << name << ": ";
        if (i >= values.size()) {
            out_ << "missing\n";
            continue;
        }
        const std::string& value = values[i];
        if (i == 3 || crAlone) {
            out_ << value.size() << (isAscii(value) ? " characters" : " bytes") << " (not shown)\n";
        } else {
            out_ << quotedValue(value) << '\n';
        }
        if (isBlank(value.front()) || isBlank(value.back())) {
            const char* where = isBlank(value.front()) && isBlank(value.back()) ? "begins and ends"
                                : isBlank(value.front())                        ? "begins"
                                                                                : "ends";
            noteLine(std::string("the ") + name + " " + where +
                     " with a blank, which is part of the " + name +
                     ": the line holds the value whole.");
        }
    }

    if (markKept) {
        problemLine(
            "the file begins with a UTF-8 byte order mark, which becomes part of the database "
            "name: save it without one (Notepad: \"UTF-8\", not \"UTF-8 with BOM\").");
    } else if (bytes.rfind(kUtf8Mark, 0) == 0) {
        noteLine("the file begins with a UTF-8 byte order mark; the program passes over it.");
    }
    if (crAlone) {
        problemLine(
            "lines end in CR alone (an old Mac format): the program reads them as one line, "
            "shown by its length only since it holds the password. Save the file with LF or "
            "CR LF line ends.");
    }
    const std::vector<std::string> lines = rawLines(bytes);
    const bool moreAfterGap = std::any_of(
        lines.begin() + static_cast<std::ptrdiff_t>(std::min(values.size(), lines.size())),
        lines.end(), [](const std::string& line) { return !line.empty(); });
    if (values.size() < kValues && moreAfterGap) {
        noteLine("line " + std::to_string(values.size() + 1) +
                 " is empty: reading stops there, the lines after it are not read.");
    }
    for (std::size_t i = 0; i < std::min(values.size(), lines.size()); ++i) {
        if (lines[i].size() > SettingsFile::kMaxValueLength) {
            noteLine("line " + std::to_string(i + 1) +
                     " is longer than 255 characters; only the first 255 count.");
        }
    }
    if (values.size() > kValues) {
        noteLine("the lines after the fourth are not used.");
    }
    if (bytes.find('\0') != std::string::npos) {
        noteLine("the file holds NUL bytes, which the values keep.");
    }
    if (bytes.find(kCtrlZ) != std::string::npos) {
        noteLine("a Ctrl-Z (end of file mark) ends the reading.");
    }
    if (values.empty()) {
        problemLine("the file holds no values: the first line must name the database.");
        return false;
    }
    if (values.size() < 2) {
        noteLine("without a host the client library connects to this machine's local socket.");
    }
    if (values.size() < 3) {
        noteLine("without a login the press connects with an empty login.");
    }
    if (values.size() < 4) {
        noteLine("without a password line the login is tried without a password.");
    }
    values.resize(kValues);
    database_ = values[0];
    host_ = values[1];
    login_ = values[2];
    password_ = values[3];
    return true;
}

bool SettingsCheck::checkHost(std::chrono::milliseconds bound) {
    if (host_.empty() || host_ == "localhost") {
        out_ << "Host: this machine, through its local socket\n";
        return true;
    }
    out_ << "Host: " << quotedValue(host_) << '\n';
    auto lookup = std::make_shared<Lookup>();
    const auto start = std::chrono::steady_clock::now();
    std::thread(resolve, lookup, host_).detach();
    std::unique_lock<std::mutex> lock(lookup->mutex);
    if (!lookup->done.wait_for(lock, bound, [&] { return lookup->finished; })) {
        problemLine("the name does not resolve: no answer from the name resolver within " +
                    std::to_string(bound.count() / 1000) + " s.");
        return false;
    }
    if (lookup->status != 0) {
        problemLine(std::string("the name does not resolve: ") + lookUpErrorText(lookup->status) +
                    ".");
        return false;
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    out_ << "  resolves to " << joined(lookup->addresses);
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
    std::string file = libraryFileAt(reinterpret_cast<const void*>(api->init));
    if (file.empty()) {
        file = "(its file is not known)";
    }
    std::string version = "unknown";
    using ClientInfo = const char* (*)();
    if (auto clientInfo = reinterpret_cast<ClientInfo>(
            symbolBeside(reinterpret_cast<const void*>(api->init), "mysql_get_client_info"))) {
        if (const char* text = clientInfo()) {
            version = text;
        }
    }
    out_ << "Client library: " << file << ", version " << version << '\n';
    return true;
}

void SettingsCheck::checkServer() {
    out_ << "Server: " << quotedValue(host_) << " port 3306, login " << quotedValue(login_)
         << ", database " << quotedValue(database_) << '\n';
    Connection connection;
    Session session(connection);
    connection.setDatabase(database_);
    connection.setHost(host_);
    connection.setLogin(login_);
    connection.setPassword(password_);
    try {
        connection.setConnected(true);
    } catch (const DatabaseError& error) {
        problemLine(std::string(error.what()) + ".");
        return;
    }
    try {
        const auto version = firstValue(session, "SELECT VERSION()");
        out_ << "  answers and accepts the login; server version " << version.value_or("unknown")
             << '\n';
        checkTable(session);
    } catch (const DatabaseError& error) {
        problemLine(std::string(error.what()) + ".");
    }
}

void SettingsCheck::checkTable(Session& session) {
    out_ << "Table produto:\n";
    TableDescription description;
    description.learn(session, "produto");
    struct Wanted {
        const char* name;
        ColumnKind kind;
        bool found = false;
        bool accepted = false;
    };
    std::array<Wanted, 3> wanted = {Wanted{"Codigo", ColumnKind::Integer},
                                    Wanted{"Filial", ColumnKind::Integer},
                                    Wanted{"CodigoBarra", ColumnKind::String}};
    try {
        session.execute("SELECT * FROM produto LIMIT 0");
    } catch (const DatabaseError& error) {
        if (error.sessionLost()) {
            throw;
        }
        problemLine(std::string(error.what()) + ".");
        return;
    }
    {
        ResultStream answer = session.readResult();
        for (Wanted& field : wanted) {
            const auto column = answer.findColumn(field.name);
            out_ << "  " << field.name << ": ";
            if (!column) {
                out_ << "missing\n";
                problemLine(std::string("a press stops with \"Produto: Field '") + field.name +
                            "' not found.\"");
                continue;
            }
            field.found = true;
            const auto type = description.columnType(answer.columnName(*column));
            const ColumnKind actual =
                type ? kindOfColumnType(*type) : kindOfResultColumn(answer.columnInfo(*column));
            out_ << (type ? std::string(*type) : std::string(kindName(actual)));
            field.accepted = actual == field.kind;
            if (!field.accepted) {
                out_ << ", not accepted\n";
                problemLine(std::string("a press stops with \"Produto: Type mismatch for field '") +
                            field.name + "', expecting: " + std::string(kindName(field.kind)) +
                            " actual: " + std::string(kindName(actual)) + ".\"");
                continue;
            }
            out_ << ", accepted\n";
            if (field.kind == ColumnKind::String && type) {
                const auto length = declaredLength(*type);
                if (length && *length < 13) {
                    problemLine("the column holds " + std::to_string(*length) +
                                " characters; a barcode has 13.");
                } else if (type->rfind("enum(", 0) == 0 || type->rfind("set(", 0) == 0) {
                    noteLine("an ENUM or SET column takes only the barcodes it lists.");
                }
            }
        }
        while (answer.next() != nullptr) {
        }
    }
    const bool allFound =
        std::all_of(wanted.begin(), wanted.end(), [](const Wanted& field) { return field.found; });
    if (allFound) {
        const std::vector<std::string> key = description.keyColumns([](const std::string& column) {
            return equalsIgnoringCase(column, "Codigo") || equalsIgnoringCase(column, "Filial") ||
                   equalsIgnoringCase(column, "CodigoBarra");
        });
        if (key.empty()) {
            out_ << "  a row is identified by Codigo, Filial and CodigoBarra together: no primary "
                    "key or unique index lies within these columns\n";
            noteLine(
                "two identical rows would get in each other's way (\"Error while posting "
                "updates.\"); a primary key on (Codigo, Filial) keeps them out.");
        } else {
            out_ << "  a row is identified by " << joined(key)
                 << (key == description.primaryKey() ? " (the primary key)" : " (a unique index)")
                 << '\n';
        }
    }
    if (wanted[0].accepted && wanted[2].accepted) {
        session.execute(
            "SELECT COUNT(*), COUNT(IF(Codigo < 0, 1, NULL)) FROM produto WHERE CodigoBarra = '" +
            std::string(kPlaceholderBarcode) + "'");
        ResultStream answer = session.readResult();
        std::string waiting = "0";
        std::string negative = "0";
        if (MYSQL_ROW row = answer.next()) {
            waiting = std::string(valueAt(row, answer.lengths(), 0).value_or("0"));
            negative = std::string(valueAt(row, answer.lengths(), 1).value_or("0"));
            answer.skipRest();
        }
        const unsigned long long total = std::stoull(waiting);
        const unsigned long long negatives = std::stoull(negative);
        out_ << "  products waiting for a barcode: " << total - negatives << '\n';
        if (negatives > 0) {
            noteLine(std::to_string(negatives) + " more with a negative code " +
                     (negatives == 1 ? "keeps" : "keep") +
                     " the placeholder: such a code gives no barcode.");
        }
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
