/*
 * Implements the service interface for POSIX, where a systemd unit file does the managing.
 * Registering, removing, starting and asking for a reload all return false, with a message that
 * points to systemd. RunAsServiceProcess just runs body and never calls the stop or reload
 * callbacks; reloading goes through ReloadSignal's SIGHUP. The journal helpers act only when
 * JOURNAL_STREAM is set, and SendJournalEntry and NotifyServiceManager do nothing unless the
 * program was built with BRENNICK_SYSTEMD.
 */
#include "platform/service.h"

#include <csignal>
#include <cstdlib>

#ifdef BRENNICK_SYSTEMD
#include <systemd/sd-daemon.h>
#include <systemd/sd-journal.h>
#endif

namespace platform {

namespace {
const char* const kUseSystemd = "on this system the service runs from systemd: see brennickd.service";
}

bool RegisterService(const std::string&, const std::string&, const std::string&, bool, bool, bool,
                     std::string* message)
{
    *message = kUseSystemd;
    return false;
}

bool RemoveService(const std::string&, std::string* message)
{
    *message = kUseSystemd;
    return false;
}

bool StartRegisteredService(const std::string&, std::string* message)
{
    *message = kUseSystemd;
    return false;
}

int RunAsServiceProcess(const std::string&, int (*body)(), void (*)(), void (*)())
{
    // Body runs on the calling thread, and its return value becomes the process's result.
    return body();
}

bool AskServiceToReload(const std::string&, std::string* message)
{
    *message = "send the service SIGHUP: systemctl reload brennickd";
    return false;
}

int ReloadSignal()
{
    return SIGHUP;
}

void ReportServiceError(const std::string&, const std::string&)
{
    // systemd's journal reads standard error, where the message went.
}

void ReportServiceWarning(const std::string&, const std::string&)
{
}

const char* WarningPrefix()
{
    // systemd names the stream it reads in JOURNAL_STREAM; a shell or a
    // file would show the mark as text.
    const char* stream = std::getenv("JOURNAL_STREAM");
    // An empty variable counts as unset, so a plain terminal never sees the mark.
    return stream != nullptr && *stream != '\0' ? "<4>" : "";
}

void ReportServiceEvent(const std::string&, bool, unsigned long, const std::string&)
{
}

bool SendJournalEntry(const char* messageId, bool warning, const std::string& text, const char* eventName)
{
#ifdef BRENNICK_SYSTEMD
    const char* stream = std::getenv("JOURNAL_STREAM");
    // Without the journal's stream this returns false, so the caller prints the line to standard
    // error itself.
    if (stream == nullptr || *stream == '\0') return false;
    // PRIORITY 4 is syslog's warning and 6 its informational level. The trailing nullptr ends the
    // variadic list, and a negative result means the entry was not sent.
    return sd_journal_send("MESSAGE=%s", text.c_str(), "MESSAGE_ID=%s", messageId, "PRIORITY=%d", warning ? 4 : 6,
                           "SYSLOG_IDENTIFIER=brennickd", "BRENNICKD_EVENT=%s", eventName, nullptr) >= 0;
#else
    (void)messageId;
    (void)warning;
    (void)text;
    (void)eventName;
    return false;
#endif
}

bool RunAsSystemdUnit()
{
    const char* id = std::getenv("INVOCATION_ID");
    // A variable that is set but empty counts as not running under systemd.
    return id != nullptr && *id != '\0';
}

void NotifyServiceManager(const char* state)
{
#ifdef BRENNICK_SYSTEMD
    // Passing 0 leaves NOTIFY_SOCKET in the environment, so later notifications still reach the
    // manager. Without that socket, sd_notify does nothing.
    sd_notify(0, state);
#else
    (void)state;
#endif
}

void IgnoreBrokenPipes()
{
    // Once SIGPIPE is ignored, a write to a closed pipe fails with EPIPE instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
}

std::string ServiceSettingsFolder()
{
    return "/etc/brennick";
}

}  // namespace platform
