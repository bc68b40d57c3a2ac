/* stop-service.exe NAME [SECONDS]: stops the service NAME and returns once
   its process has ended, so that the package may replace or remove the
   program that the process runs. Run by the package from its Binary table
   before it removes files: Windows Installer waits only for the service to
   say "stopped" (under Wine not even that), and a process that still holds
   its program makes the installer leave msi*.tmp files behind, ask for a
   reboot (3010) and, on a removal, keep the program. Exit codes: 0 the
   service is not there or its process has ended, 1 it still runs after
   SECONDS (default 200, beyond brennickd's own wait for running payments),
   2 the service manager cannot be asked. Built by make_msi.sh. */
#include <stdlib.h>
#include <windows.h>

static int Stopped(SC_HANDLE service, SERVICE_STATUS_PROCESS* status)
{
    DWORD needed = 0;
    if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, (BYTE*)status, sizeof *status, &needed)) return 1;
    return status->dwCurrentState == SERVICE_STOPPED;
}

int main(int argc, char** argv)
{
    if (argc < 2) return 2;
    DWORD seconds = argc > 2 ? (DWORD)strtoul(argv[2], NULL, 10) : 200;
    SC_HANDLE manager = OpenSCManagerA(NULL, NULL, SC_MANAGER_CONNECT);
    if (manager == NULL) return 2;
    SC_HANDLE service = OpenServiceA(manager, argv[1], SERVICE_STOP | SERVICE_QUERY_STATUS);
    if (service == NULL) {
        DWORD error = GetLastError();
        CloseServiceHandle(manager);
        return error == ERROR_SERVICE_DOES_NOT_EXIST ? 0 : 2;
    }
    SERVICE_STATUS_PROCESS status;
    int result = 0;
    if (!Stopped(service, &status)) {
        /* The process is opened before the stop is asked for, so that its
           id cannot have passed to another process by then. */
        HANDLE process = status.dwProcessId != 0 ? OpenProcess(SYNCHRONIZE, FALSE, status.dwProcessId) : NULL;
        if (status.dwCurrentState != SERVICE_STOP_PENDING) {
            SERVICE_STATUS ignored;
            ControlService(service, SERVICE_CONTROL_STOP, &ignored);
        }
        DWORD deadline = GetTickCount() + seconds * 1000;
        if (process != NULL) {
            if (WaitForSingleObject(process, seconds * 1000) != WAIT_OBJECT_0) result = 1;
            CloseHandle(process);
        } else {
            /* No process to wait for: the service manager's word is all
               there is. */
            while (!Stopped(service, &status) && (LONG)(deadline - GetTickCount()) > 0) Sleep(250);
            if (!Stopped(service, &status)) result = 1;
        }
    }
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return result;
}
