/*
 * Runs the program as a Windows service and manages its registration. RunAsServiceProcess stores
 * the name and the body, stop and reload callbacks in file-scope globals, then hands ServiceMain
 * to the service control dispatcher, which registers OnControl and reports status through Report.
 * RegisterService, StartRegisteredService, RemoveService and AskServiceToReload act on the service
 * from another process through the service control manager, and each turns a failure into a
 * sentence with Describe. Event Log reports go through ReportTyped, which writes only when a
 * status handle exists, that is, inside the running service. The journal, warning-prefix and
 * systemd hooks return neutral values here.
 */
#include "platform/service.h"

#include <windows.h>
#include <shlobj.h>

#include <string>
#include <vector>

namespace platform {

namespace {

// Set by RunAsServiceProcess before the dispatcher starts. The dispatcher table points into this
// string's storage and ServiceMain registers the handler under it, so it must not change while the
// service runs.
std::string g_name;
int (*g_body)() = nullptr;
void (*g_stop)() = nullptr;
void (*g_reload)() = nullptr;
// Null outside a running service; ReportTyped relies on that to tell the service from a console
// run.
SERVICE_STATUS_HANDLE g_statusHandle = nullptr;
SERVICE_STATUS g_status = {};
// The body's return value, which RunAsServiceProcess hands back once the dispatcher returns.
int g_code = 0;

// Fills the one shared status and sends it. Only RUNNING accepts stop, shutdown and
// parameter-change, so a pending stop or a stopped service is offered no controls. A non-zero exit
// code becomes ERROR_SERVICE_SPECIFIC_ERROR with the code beside it: a body returning 3 shows as
// service-specific error 3.
void Report(DWORD state, DWORD exitCode)
{
    g_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    g_status.dwCurrentState = state;
    g_status.dwControlsAccepted = 
        state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_PARAMCHANGE : 0;
    g_status.dwWin32ExitCode = exitCode == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
    g_status.dwServiceSpecificExitCode = exitCode;
    // A stop lets running payments finish: up to brennickd's stop timeout.
    g_status.dwWaitHint = state == SERVICE_STOP_PENDING ? 200000 : 0;
    SetServiceStatus(g_statusHandle, &g_status);
}

// Stop and shutdown are reported as pending before g_stop runs, so the manager sees the request
// taken at once; STOPPED is reported only by ServiceMain after the body returns. Parameter-change,
// which AskServiceToReload sends, calls g_reload; any other control is acknowledged and ignored.
DWORD WINAPI OnControl(DWORD control, DWORD, LPVOID, LPVOID)
{
    if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN) {
        Report(SERVICE_STOP_PENDING, 0);
        if (g_stop != nullptr) g_stop();
    } else if (control == SERVICE_CONTROL_PARAMCHANGE && g_reload != nullptr) {
        g_reload();
    }
    return NO_ERROR;
}

// Runs on a dispatcher thread. The handler must be registered before the first Report, which needs
// its handle; if registration fails nothing is reported and g_code stays 0. The body runs here for
// the service's whole life.
void WINAPI ServiceMain(DWORD, LPSTR*)
{
    g_statusHandle = RegisterServiceCtrlHandlerExA(g_name.c_str(), OnControl, nullptr);
    if (g_statusHandle == nullptr) return;
    Report(SERVICE_RUNNING, 0);
    g_code = g_body();
    Report(SERVICE_STOPPED, static_cast<DWORD>(g_code));
}

// The system's own words for an error, with its number.
std::string Describe(DWORD code)
{
    char text[512] = {};
    // Trailing CR, LF and full stops are trimmed so the number can follow: a message "Some
    // text.\r\n" for code 5 becomes "Some text (5)", and a code without a message gives "error
    // (5)".
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                             sizeof text, nullptr);
    while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == '.')) text[--n] = '\0';
    return (n > 0 ? std::string(text) : "error") + " (" + std::to_string(code) + ")";
}

// The service name is appended, by RegisterService to create the source and by RemoveService to
// delete it.
const char* const kEventLogKey = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";

}  // namespace

// Creates the service when absent or repoints an existing one at this program, sets description
// and failure actions only when it was created, optionally starts it, and registers the Event Log
// source. True only when the handle survived and *message is still empty, so the caller must pass
// an empty message; a failed start leaves the service registered but returns false.
bool RegisterService(const std::string& name, const std::string& arguments, const std::string& account,
                     bool accountGiven, bool keepRegistered, bool start, std::string* message)
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    // Quoted so that a program path with spaces is one word in the command line the manager runs.
    const std::string program = "\"" + std::string(path, n) + "\"";
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE);
    if (manager == nullptr) {
        *message = "the service control manager cannot be opened: " + Describe(GetLastError());
        return false;
    }
    SC_HANDLE service = OpenServiceA(manager, name.c_str(), SERVICE_ALL_ACCESS);
    bool created = false;
    // Without arguments a new service would lack its options, so nothing is created and the result
    // is false.
    if (service == nullptr && arguments.empty()) {
        *message = "the service is not registered: --install-service needs its options (--token-file, --state)";
    } else if (service == nullptr) {
        // A null account makes the new service run as LocalSystem.
        service = CreateServiceA(manager, name.c_str(), name.c_str(), SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                 SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, (program + " " + arguments).c_str(), nullptr,
                                 nullptr, nullptr, account.empty() ? nullptr : account.c_str(), nullptr);
        created = service != nullptr;
        if (service == nullptr) *message = "the service cannot be created: " + Describe(GetLastError());
    } else {
        // Registered already (an installer's upgrade, a second run): the
        // program is this one; the arguments and the account only where
        // given, so that what an administrator set stays.
        std::string keptArguments;
        DWORD needed = 0;
        // This first call, with no buffer, only learns how many bytes the configuration needs.
        QueryServiceConfigA(service, nullptr, 0, &needed);
        std::vector<char> buffer(needed > 0 ? needed : 1);
        auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer.data());
        if (needed > 0 && QueryServiceConfigA(service, config, needed, &needed) && config->lpBinaryPathName) {
            std::string image = config->lpBinaryPathName;
            // For a quoted image such as "C:\a b\x.exe" --x 1 the text after the closing quote, "
            // --x 1", is kept and its leading spaces are trimmed to "--x 1"; an unquoted image is
            // cut at its first space; an image with no arguments keeps "".
            std::size_t end = image[0] == '"' ? image.find('"', 1) : image.find(' ');
            keptArguments = end == std::string::npos ? "" : image.substr(end + (image[0] == '"' ? 1 : 0));
            keptArguments.erase(0, keptArguments.find_first_not_of(' ') == std::string::npos
                                       ? keptArguments.size()
                                       : keptArguments.find_first_not_of(' '));
        }
        // New arguments replace the kept ones only when they were given and keepRegistered is
        // false.
        std::string command = program + " " + (arguments.empty() || keepRegistered ? keptArguments : arguments);
        // Null leaves the account unchanged, either because none was given or because
        // keepRegistered is set. An empty account that was given is spelled out as LocalSystem,
        // since a null here would mean no change.
        const char* who = !accountGiven || keepRegistered ? nullptr : account.empty() ? "LocalSystem" : account.c_str();
        if (!ChangeServiceConfigA(service, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, command.c_str(),
                                  nullptr, nullptr, nullptr, who, nullptr, nullptr)) {
            *message = "the registered service cannot be changed: " + Describe(GetLastError());
            CloseServiceHandle(service);
            // With the handle nulled, the later steps are skipped and the result is false.
            service = nullptr;
        }
    }
    if (service != nullptr && created) {
        SERVICE_DESCRIPTIONA description = {
            const_cast<char*>("Brennick's local payment service for web registers: runs Brennick once per "
                              "operation that a register's page asks for.")};
        ChangeServiceConfig2A(service, SERVICE_CONFIG_DESCRIPTION, &description);
        // Restarted after a failure three times, a minute apart; then left
        // stopped for the administrator, whom the Event Log tells why.
        SC_ACTION actions[4] = {{SC_ACTION_RESTART, 60000}, {SC_ACTION_RESTART, 60000},
                                {SC_ACTION_RESTART, 60000}, {SC_ACTION_NONE, 0}};
        // A reset period of 86400 seconds lets a day without failure start the count again at the
        // first of the four actions.
        SERVICE_FAILURE_ACTIONSA failure = {86400, nullptr, nullptr, 4, actions};
        ChangeServiceConfig2A(service, SERVICE_CONFIG_FAILURE_ACTIONS, &failure);
    }
    if (service != nullptr) {
        // A failed start only sets the message. The service stays registered and the Event Log
        // source is still written.
        if (start && !StartServiceA(service, 0, nullptr))
            *message = "the service is registered but does not start: " + Describe(GetLastError());
        CloseServiceHandle(service);
        // The Event Log's source, for the service's start failures.
        HKEY key = nullptr;
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, (kEventLogKey + name).c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                            nullptr, &key, nullptr) == ERROR_SUCCESS) {
            DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
            RegSetValueExA(key, "TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&types), sizeof types);
            // The source's messages come from this program's own file. The n + 1 bytes include the
            // terminating NUL that GetModuleFileNameA wrote.
            RegSetValueExA(key, "EventMessageFile", 0, REG_SZ, reinterpret_cast<const BYTE*>(path), n + 1);
            RegCloseKey(key);
        }
    }
    CloseServiceHandle(manager);
    return service != nullptr && message->empty();
}

// The message carries the last error of whichever step failed: opening the manager, opening the
// service or starting it.
bool StartRegisteredService(const std::string& name, std::string* message)
{
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = manager ? OpenServiceA(manager, name.c_str(), SERVICE_START) : nullptr;
    bool ok = service != nullptr && StartServiceA(service, 0, nullptr);
    if (!ok) *message = "the service does not start: " + Describe(GetLastError());
    if (service != nullptr) CloseServiceHandle(service);
    if (manager != nullptr) CloseServiceHandle(manager);
    return ok;
}

bool RemoveService(const std::string& name, std::string* message)
{
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = manager ? OpenServiceA(manager, name.c_str(), SERVICE_STOP | DELETE) : nullptr;
    bool ok = service != nullptr;
    if (ok) {
        SERVICE_STATUS status;
        // The stop's result is ignored, so a service that is already stopped is still deleted; the
        // manager removes it once it has stopped and its handles are closed.
        ControlService(service, SERVICE_CONTROL_STOP, &status);
        ok = DeleteService(service) != 0;
    }
    if (!ok) *message = "the service cannot be removed: " + Describe(GetLastError());
    // The Event Log source goes only when the service did.
    if (ok) RegDeleteKeyA(HKEY_LOCAL_MACHINE, (kEventLogKey + name).c_str());
    if (service != nullptr) CloseServiceHandle(service);
    if (manager != nullptr) CloseServiceHandle(manager);
    return ok;
}

// There is no signal number here. A reload arrives as the parameter-change control, which
// OnControl passes to the reload callback.
int ReloadSignal()
{
    return 0;
}

bool AskServiceToReload(const std::string& name, std::string* message)
{
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    // SERVICE_PAUSE_CONTINUE is the access right that sending the parameter-change control
    // requires.
    SC_HANDLE service = manager ? OpenServiceA(manager, name.c_str(), SERVICE_PAUSE_CONTINUE) : nullptr;
    SERVICE_STATUS status;
    bool ok = service != nullptr && ControlService(service, SERVICE_CONTROL_PARAMCHANGE, &status);
    if (!ok) *message = "the service cannot be asked to reload: " + Describe(GetLastError());
    if (service != nullptr) CloseServiceHandle(service);
    if (manager != nullptr) CloseServiceHandle(manager);
    return ok;
}

namespace {
// Event 1 of the message table is any text; the events of their own have
// theirs (brennickd-messages.mc).
constexpr DWORD kAnyText = 1;

// In a console run the status handle is null and nothing is written here. The source is registered
// and released around each event, and the text goes as the event's single string.
void ReportTyped(const std::string& name, WORD type, DWORD eventId, const std::string& text)
{
    // Only the service has no standard error to write to.
    if (g_statusHandle == nullptr) return;
    HANDLE source = RegisterEventSourceA(nullptr, name.c_str());
    if (source == nullptr) return;
    const char* strings[1] = {text.c_str()};
    ReportEventA(source, type, 0, eventId, nullptr, 1, 0, strings, nullptr);
    DeregisterEventSource(source);
}
}  // namespace

void ReportServiceError(const std::string& name, const std::string& text)
{
    ReportTyped(name, EVENTLOG_ERROR_TYPE, kAnyText, text);
}

void ReportServiceWarning(const std::string& name, const std::string& text)
{
    ReportTyped(name, EVENTLOG_WARNING_TYPE, kAnyText, text);
}

// Without a warning the event is logged as information.
void ReportServiceEvent(const std::string& name, bool warning, unsigned long eventId, const std::string& text)
{
    ReportTyped(name, warning ? EVENTLOG_WARNING_TYPE : EVENTLOG_INFORMATION_TYPE, eventId, text);
}

// There is no journal to write to, so false goes back to the caller.
bool SendJournalEntry(const char*, bool, const std::string&, const char*)
{
    return false;
}

const char* WarningPrefix()
{
    return "";
}

bool RunAsSystemdUnit()
{
    return false;
}

// StartServiceCtrlDispatcherA blocks until the service stops, and it fails when the manager did
// not start the process. The body then runs directly on this thread, and its own result is
// returned instead of g_code.
int RunAsServiceProcess(const std::string& name, int (*body)(), void (*stop)(), void (*reload)())
{
    g_name = name;
    g_body = body;
    g_stop = stop;
    g_reload = reload;
    // The table ends with a null entry, as the dispatcher requires.
    SERVICE_TABLE_ENTRYA table[] = {{const_cast<char*>(g_name.c_str()), ServiceMain}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherA(table)) return body();   // not started by the manager
    return g_code;
}

void NotifyServiceManager(const char*)
{
    // The service control manager hears of the start from RunAsServiceProcess.
}

void IgnoreBrokenPipes()
{
}

std::string ServiceSettingsFolder()
{
    // A service's environment need not name the folder the installer wrote
    // to (Wine gives LocalSystem's services another ProgramData).
    char data[MAX_PATH];
    // The common application data folder is asked of the shell rather than read from the service's
    // environment. The fixed path is used only when that call fails.
    if (SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, data) != S_OK)
        return "C:\\ProgramData\\Brennick\\brennickd";
    return std::string(data) + "\\Brennick\\brennickd";
}

}  // namespace platform
