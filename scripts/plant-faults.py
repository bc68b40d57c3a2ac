#!/usr/bin/env python3
"""Plants, one at a time, faults that the tests must catch: applies each to
the source, builds the native preset, runs the tests of its area, and puts
the source back, also when interrupted. Prints which test failed for each
fault; exits 1 when a fault went unnoticed. Slow (one build per fault): run
it by hand after changing the tests it names, not in the test command.

    python3 scripts/plant-faults.py [NAME...]"""
import os
import subprocess
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
BIN = os.path.join(ROOT, "build", "native", "bin")


def e2e(pattern):
    return [os.path.join(BIN, "e2e_tests"), "--gtest_filter=" + pattern, "--gtest_brief=1"]


def unit(pattern):
    return [os.path.join(BIN, "unit_tests"), "--gtest_filter=" + pattern, "--gtest_brief=1"]


def py(folder, test):
    return ["python3", "-m", "unittest", test], os.path.join(ROOT, "tests", folder)


CLIENT_TESTS = (["/usr/bin/python3", "-m", "unittest", "test_client"], os.path.join(ROOT, "tests", "brennickd"))

# name, file, text as it stands, text with the fault, test
FAULTS = [
    ("switch-at-first-byte", "app/switch_check.cpp", "in.at < out.valueStart", "in.at <= out.valueStart",
     e2e("*ValueThatHoldsASwitch*")),
    ("unattended-not-one", "paylib/settings.cpp", 'std::strcmp(value, "1") == 0', "value[0] != '0'",
     e2e("*OnlyUnattended*")),
    ("optional-setting-stops", "paylib/settings.cpp",
     '    if (!unusable) {\n        g_settingFailure.name = nullptr;',
     '    unusable = g_settingFailure.name != nullptr;\n    if (!unusable) {\n        g_settingFailure.name = nullptr;',
     e2e("*UnreadableOptional*")),
    ("card-13-digits", "export/card_mask.cpp", "kShortest = 13", "kShortest = 14", e2e("*CardNumbersOf*")),
    ("card-19-digits", "export/card_mask.cpp", "kLongest = 19", "kLongest = 18", e2e("*CardNumbersOf*")),
    ("no-flush-before-close", "platform/posix/files.cpp",
     "FlushResult flushed = Flushed(::fsync(static_cast<int>(file)), errorCode);",
     "FlushResult flushed = FlushResult::kFlushed;", e2e("*CallLineAndEmptied*")),
    ("einval-at-close-fails", "platform/posix/files.cpp", "bool ok = flushed != FlushResult::kFailed;",
     "bool ok = flushed == FlushResult::kFlushed;", e2e("*FailedFlushBeforeTheCall*")),
    ("emptied-files-not-flushed", "export/result_files.cpp",
     "platform::FlushResult r = platform::FlushFileChecked(files->handle[i], &flushCode);",
     "platform::FlushResult r = platform::FlushResult::kFlushed;", e2e("*CallLineAndEmptied*")),
    ("call-line-not-flushed", "export/journal.cpp",
     "platform::FlushResult flushed = platform::FlushFileChecked(g_journal, errorCode);",
     "platform::FlushResult flushed = platform::FlushResult::kFlushed;", e2e("*CallLineAndEmptied*")),
    ("output-dat-unlocked", "export/result_files.cpp",
     "bool locked = shared && platform::LockFileWaiting(files->handle[i], kSharedFileWait);",
     "bool locked = false && shared;", e2e("*OutputDatIsWrittenUnderItsLock*")),
    ("output-dat-written-unlocked", "export/result_files.cpp",
     "bool locked = which == kOutputDatFile && platform::LockFileWaiting(h, kSharedFileWait);",
     "bool locked = false;", e2e("*OutputDatIsWrittenUnderItsLock*")),
    ("child-exit-is-the-runs", "platform/posix/guard.cpp",
     "if (g_onExit != nullptr && ::getpid() == g_exitProcess) g_onExit(status);",
     "if (g_onExit != nullptr) g_onExit(status);", e2e("*ProcessesThatTheLibraryForks*")),
    ("lane-width", "brennickd/core/request.cpp", '{"lane", "/quarnid", Kind::kLane, 19}',
     '{"lane", "/quarnid", Kind::kLane, 18}', py("brennickd", "test_brennickd.Api")),
    ("token-prefix", "brennickd/auth/credentials.cpp", "std::size_t diff = given.size() ^ secret.size();",
     "std::size_t diff = 0;", py("brennickd", "test_brennickd.Api")),
    ("origin-prefix", "brennickd/api/router.cpp", "if (allowed == *origin) return true;",
     "if (origin->compare(0, allowed.size(), allowed) == 0) return true;", py("brennickd", "test_brennickd.Api")),
    ("empty-lane-not-held", "brennickd/store/operation_store.cpp", "fresh.laneBusy = lanes_.count(op.lane) != 0;",
     "fresh.laneBusy = !op.lane.empty() && lanes_.count(op.lane) != 0;",
     py("brennickd", "test_brennickd.SlowTerminal")),
    ("lane-kept-after-end", "brennickd/store/operation_store.cpp",
     "if (lane != lanes_.end() && lane->second == key) lanes_.erase(lane);", "(void)lane;",
     py("brennickd", "test_brennickd.SlowTerminal")),
    # In WAL mode NORMAL flushes at a checkpoint only: a committed start
    # may not be on the disk when Brennick starts.
    ("start-not-flushed", "brennickd/store/schema.cpp", 'return Exec(db, "PRAGMA synchronous=FULL", reason);',
     'return Exec(db, "PRAGMA synchronous=NORMAL", reason);', py("brennickd", "test_answers.Answers")),
    ("fault-not-library-fault", "brennickd/core/answer.cpp",
     'a["library_fault"] = outcome == "library-fault" || outcome == "library-exit";',
     'a["library_fault"] = outcome == "library-exit";', py("brennickd", "test_answers.Answers")),
    ("no-rc-declined", "brennickd/core/answer.cpp", '        a["state"] = approved ? "approved" : "declined";\n    }',
     '        a["state"] = approved ? "approved" : "declined";\n    } else {\n        a["state"] = "declined";\n    }',
     py("brennickd", "test_answers.Answers")),
    ("pid-reused", "examples/python/brennick_pay.py", "call, end = entry, None", "call = entry",
     py("examples", "test_brennick_pay")),
    ("match-by-pid-again", "brennickd/runner/journal_search.cpp",
     'if (line.find("\\"event\\":\\"end\\"") == std::string::npos || line.find(byRun) == std::string::npos)',
     'if (line.find("\\"event\\":\\"end\\"") == std::string::npos)',
     py("brennickd", "test_one_payment")),
    ("no-state-lock", "brennickd/main.cpp", "if (!HoldStateFolder(options.stateFolder, &reason)) return Fail(reason);",
     "", py("brennickd", "test_one_payment")),
    ("report-unbounded", "brennickd/core/report_reader.cpp", "if (pending_.size() > lineLimit_) {", "if (false) {",
     py("brennickd", "test_one_payment")),
    ("cors-at-answer-time", "brennickd/api/router.cpp",
     "    Reply answer = [reply, began, line, key, allowed, origin, sent](ApiResponse response) {\n"
     "        // A fault after the answer left must not answer a second time.\n"
     "        if (sent->exchange(true)) return;\n"
     "        AllowOrigin(&response, allowed, origin);",
     "    Reply answer = [this, request, reply, began, line, key, origin, sent](ApiResponse response) {\n"
     "        if (sent->exchange(true)) return;\n"
     "        std::string now;\n"
     "        AllowOrigin(&response, OriginAllowed(request, &now), origin);",
     py("brennickd", "test_one_payment")),
    ("trace-id-unmasked", "brennickd/store/schema.cpp", "    MaskCardData(&j);\n    return j;", "    return j;",
     py("brennickd", "test_one_payment")),
    ("sigpipe-kills", "brennickd/main.cpp", "    platform::IgnoreBrokenPipes();\n", "",
     py("brennickd", "test_one_payment")),
    ("simulator-trusts-any-folder", "simulator/lock_posix.cpp",
     'if ((st.st_mode & S_IWOTH) != 0) return "others may write to it";', "", e2e("*ForeignStateFolder*")),
    ("planted-link-followed", "simulator/lock_posix.cpp",
     "    ::unlink(temporary.c_str());\n    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0660);",
     "    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0660);", e2e("*ForeignStateFolder*")),
    ("report-blocks", "platform/posix/report.cpp", "if (now >= deadline) error = EAGAIN;", "",
     e2e("*GivenRunId*")),
    ("result-files-0644", "platform/posix/files.cpp", "fd = ::open(path, flags | O_CREAT | O_EXCL, 0660);",
     "fd = ::open(path, flags | O_CREAT | O_EXCL, 0644);", e2e("*GroupsAsFarAs*")),
    ("health-ignores-files", "brennickd/ops/checks.cpp", 'FileWritable(&checks.back(), "result file", file);',
     "(void)file;", py("brennickd", "test_service")),
    ("pair-does-not-wait", "brennickd/ops/client.cpp", "if (!ec || std::chrono::steady_clock::now() >= until) break;",
     "if (!ec || std::chrono::steady_clock::now() >= until || true) break;", py("brennickd", "test_pairing")),
    ("key-stored-after-the-answer", "clients/js/brennickd-client.js",
     "    this.#write(this.#entry(pending.key), JSON.stringify(pending));\n    return this.#finish(pending, true);",
     "    const answer = await this.#finish(pending, true);\n"
     "    this.#write(this.#entry(pending.key), JSON.stringify(pending));\n    return answer;",
     CLIENT_TESTS),
    ("retry-with-a-new-key", "clients/js/brennickd-client.js",
     "return pending === null ? null : this.#finish(pending);",
     "return pending === null ? null : this.#finish({...pending, key: newKey()});",
     CLIENT_TESTS),
    ("pay-stores-before-its-token", "clients/js/brennickd-client.js",
     'if (!this.paired) throw new BrennickdError("not-paired", NOT_PAIRED);',
     'if (!this.paired) { this.#write(this.#entry("unpaired"), JSON.stringify({key: "unpaired", body: {}}));'
     ' throw new BrennickdError("not-paired", NOT_PAIRED); }',
     CLIENT_TESTS),
    ("unknown-taken-as-final", "clients/js/brennickd-client.js",
     'const FINAL = ["approved", "declined", "not-started", "closed"];',
     'const FINAL = ["approved", "declined", "not-started", "closed", "unknown"];', CLIENT_TESTS),
    ("a-tab-removes-another-tabs-key", "clients/js/brennickd-client.js",
     "      this.storage.removeItem(this.#entry(key));\n",
     "      for (const p of this.#pendings()) this.storage.removeItem(this.#entry(p.key));\n", CLIENT_TESTS),
    ("settled-by-trace-id-alone", "brennickd/core/last_operation.cpp", "    proof.why = Unproven(f, key);",
     "    proof.why = Unproven(f, key).empty() ? \"\" : \"\";", py("brennickd", "test_settlement")),
    ("any-unknown-of-the-lane-settles", "brennickd/core/last_operation.cpp",
     "if (u.key != f.question.key && !u.traceId.empty() && TraceKey(u.traceId) == TraceKey(traceId))",
     "if (u.key != f.question.key)", py("brennickd", "test_settlement")),
    ("lanes-compared-only-when-both-named", "brennickd/core/last_operation.cpp",
     "if (key.lane != f.question.lane)",
     "if (!key.lane.empty() && !f.question.lane.empty() && key.lane != f.question.lane)",
     unit("LastOperation.*")),
    ("answer-before-the-record", "brennickd/store/operation_store.cpp",
     "        nlohmann::json written = done.answer;\n",
     "        nlohmann::json written = done.answer;\n"
     "        for (const Waiter& w : waiters) if (w) w(done.answer);\n        waiters.clear();\n",
     py("brennickd", "test_settlement")),
    ("a-pages-lookup-lists-the-admins-keys", "brennickd/api/operations.cpp",
     "ctx.store->WithTrace(Unescaped(query), OwnsFor(ctx, who))",
     "ctx.store->WithTrace(Unescaped(query), [&who](const std::string&) { return !who.id.empty(); })", py("brennickd", "test_pairing")),
    ("a-page-sees-anothers-last-operation", "brennickd/api/operations.cpp",
     "    return core::WithoutTerminalDetails(answer);", "    return answer;", py("brennickd", "test_pairing")),
    ("synchronous-off", "brennickd/store/schema.cpp", 'return Exec(db, "PRAGMA synchronous=FULL", reason);',
     'return Exec(db, "PRAGMA synchronous=OFF", reason);', unit("StoreTest.EveryCommitIsOnTheDiskBeforeItReturns")),
    ("keep-hours-not-days", "brennickd/core/expiry.cpp",
     "plan.endedBefore = now - static_cast<std::int64_t>(keepDays) * 86400;",
     "plan.endedBefore = now - static_cast<std::int64_t>(keepDays) * 3600;", unit("Expiry.*")),
    ("expiry-drops-an-unknown-key", "brennickd/core/expiry.cpp",
     'return state == "approved" || state == "declined" || state == "not-started";',
     'return state == "approved" || state == "declined" || state == "not-started" || state == "unknown";',
     unit("Expiry.*")),
    ("stop-gate-before-the-key", "brennickd/core/admission.cpp", "    if (known.state != KeyState::kNew) {\n",
     "    if (fresh.stopping) return Admission::kStopping;\n    if (known.state != KeyState::kNew) {\n",
     unit("Admission.*")),
    ("import-takes-a-torn-line", "brennickd/store/legacy_import.cpp",
     "            imported->tornLastLine = true;\n            break;", "            imported->tornLastLine = true;",
     unit("StoreTest.TheLineFormatIsImportedWithoutItsTornLastLine")),
    ("answer-unmasked", "brennickd/core/answer.cpp", "} else if (value->is_structured()) {",
     "} else if (value->is_array()) {", py("brennickd", "test_held")),
    ("foreign-end-taken", "brennickd/core/report_reader.cpp", 'if (Text(line, "run") != run_) continue;', "",
     py("brennickd", "test_held")),
    ("revoke-by-prefix", "brennickd/auth/tokens.cpp", "if (r.id != id || r.revoked) continue;",
     "if (r.id.compare(0, id.size(), id) != 0 || r.revoked) continue;", py("brennickd", "test_held")),
    ("wrong-codes-void-nothing", "brennickd/auth/tokens.cpp", "if (++wrong_ >= kWrongCodes) codes_.clear();",
     "++wrong_;", py("brennickd", "test_held")),
    ("host-by-prefix", "brennickd/api/router.cpp", "if (host == name + suffix || (port == 80 && host == name)) return true;",
     "if (host.compare(0, name.size(), name) == 0) return true;", py("brennickd", "test_held")),
    ("reload-takes-readable-token", "brennickd/ops/service_settings.cpp",
     "if (!file->empty() && !platform::SecretFileIsPrivate(*file, reason)) return false;",
     "if (false && !platform::SecretFileIsPrivate(*file, reason)) return false;",
     py("brennickd", "test_held")),
    ("standard-descriptor-as-channel", "platform/posix/report.cpp", "fd <= 2 || fd > 65535", "fd < 0 || fd > 65535",
     e2e("*StandardDescriptorsAreNoReportChannel*")),
    ("report-inherited", "platform/posix/report.cpp",
     "    ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);\n", "", e2e("*HelperTheLibraryStarts*")),
    ("lock-on-a-fifo", "simulator/lock_posix.cpp", "if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {",
     "if (::fstat(fd, &st) != 0) {", e2e("*LockThatCannotBeHad*")),
    ("example-permission-traceback", "examples/python/brennick_pay.py",
     "except (FileNotFoundError, PermissionError) as e:", "except FileNotFoundError as e:",
     py("examples", "test_brennick_pay")),
    ("guide-block-flag", "docs/integrating.md", "brennick /o1 /a221 /c643 /bINV-0041",
     "brennick /o1 /a221 /c643 /xINV-0041", py("examples", "test_brennick_pay")),
    ("log-never-rotated", "brennickd/ops/log.cpp", "if (g_size + line.size() > g_rotateAt && g_size > 0) Rotate();",
     "if (g_size + line.size() > g_rotateAt && false) Rotate();",
     unit("Log.*")),
    ("log-size-from-zero", "brennickd/ops/log.cpp",
     "g_size = std::filesystem::exists(path, ec) ? std::filesystem::file_size(path, ec) : 0;", "g_size = 0;",
     unit("Log.*")),
    ("log-rotated-a-line-late", "brennickd/ops/log.cpp",
     "if (g_size + line.size() > g_rotateAt && g_size > 0) Rotate();", "if (g_size > g_rotateAt) Rotate();",
     unit("Log.*")),
    ("health-journal-month-from-0", "brennickd/ops/checks.cpp", "t.year, t.month, t.day);",
     "t.year, t.month - 1, t.day);", py("brennickd", "test_service")),
    ("february-in-last-years-file", "brennickd/runner/journal_search.cpp",
     "*y = static_cast<int>(yoe + era * 400 + (*m <= 2));", "*y = static_cast<int>(yoe + era * 400 + (*m < 2));",
     unit("JournalReading.*")),
    ("make-token-rewrites-the-configuration", "brennickd/ops/commands.cpp",
     "if (options.configFile.empty() || std::filesystem::exists(options.configFile, ec)) return 0;",
     "if (options.configFile.empty()) return 0;", py("brennickd", "test_service")),
    ("simulator-reads-through-a-link", "simulator/lock_posix.cpp",
     "int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);",
     "int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);", e2e("*ForeignStateFolder*")),
    ("simulator-trusts-another-users-folder", "simulator/lock_posix.cpp",
     'if (st.st_uid != ::geteuid() && st.st_uid != 0) return "it belongs to another user";', "",
     e2e("*ForeignStateFolder*")),
    ("simulator-lock-takes-the-umask", "simulator/lock_posix.cpp",
     "(shared.st_mode & S_ISGID) != 0) ::fchmod(fd, 0660);", "(shared.st_mode & S_ISGID) != 0) {}",
     py("brennickd", "test_shared_terminal")),
    ("ready-before-the-checks", "brennickd/main.cpp",
     "    const Options& options = g_options;\n    api::ServiceSettings settings;",
     "    const Options& options = g_options;\n    platform::NotifyServiceManager(\"READY=1\");\n    api::ServiceSettings settings;",
     py("brennickd", "test_service")),
    ("close-flush-unsupported-untold", "app/run_flow.cpp",
     "    g_end.flushUnsupported = g_end.flushUnsupported || g_files.flushUnsupported;", "",
     e2e("Journal.FailedFlushBeforeTheCallStopsTheRun")),
    ("report-channel-waited-on-again", "export/journal.cpp",
     "    unsigned long ignored;\n    platform::CloseFile(g_report, &ignored);\n    g_report = platform::kNoFile;\n"
     "    platform::WriteStandardError(\"report: nobody reads",
     "    platform::WriteStandardError(\"report: nobody reads", e2e("*ReportChannelThatNobodyReads*")),
    ("lock-on-a-removable-file", "brennickd/ops/state_lock.cpp",
     "platform::LockStatus held = platform::HoldFolder(folder.c_str(), &code);",
     "platform::LockStatus held = platform::LockStatus::kLocked;", py("brennickd", "test_one_payment")),
    ("tokens-file-takes-the-umask", "brennickd/auth/tokens.cpp",
     "if (!platform::MakePrivateFile(fresh.c_str(), &ignored)) return false;", "(void)ignored;",
     py("brennickd", "test_one_payment")),
    ("state-anybody-may-write-taken", "brennickd/main.cpp", "        if (platform::OthersMayWrite(path))\n",
     "        if (false && platform::OthersMayWrite(path))\n", py("brennickd", "test_one_payment")),
    ("log-rotation-never-tried-again", "brennickd/ops/log.cpp",
     "        std::filesystem::remove(fresh, ec);\n        g_rotateAt = g_size + kRotationRetryBytes;\n        return;\n    }\n    std::filesystem::remove(g_path",
     "        std::filesystem::remove(fresh, ec);\n        g_rotateAt = ~0ULL;\n        return;\n    }\n    std::filesystem::remove(g_path",
     unit("Log.*")),
    ("command-waits-for-ever", "brennickd/ops/client.cpp",
     "    stream.expires_after(std::chrono::seconds(kAnswerSeconds));", "    stream.expires_never();",
     py("brennickd", "test_pairing")),
    ("simulator-approves-without-a-write", "simulator/paysim.cpp",
     "            if (!SaveCounter(counterPath, state.sequence + 1)) {\n"
     "                result = AnswerStateNotSaved(r, asked);\n"
     "            } else {\n"
     "                result = AnswerOperation(r, &state, now);\n"
     "                if (!SaveState(path, state)) result = AnswerStateNotSaved(r, asked);\n"
     "            }",
     "            (void)asked;\n"
     "            result = AnswerOperation(r, &state, now);\n"
     "            SaveState(path, state);\n"
     "            SaveCounter(counterPath, state.sequence);",
     py("brennickd", "test_shared_terminal")),
    ("simulator-files-take-the-umask", "simulator/lock_posix.cpp",
     "    if (::stat(std::filesystem::path(path).parent_path().c_str(), &folder) == 0 && (folder.st_mode & S_ISGID) != 0)\n"
     "        ::fchmod(fd, 0660);",
     "    (void)folder;", py("brennickd", "test_shared_terminal")),
    ("short-journal-write", "platform/posix/files.cpp",
     "        bytes += n;\n        size -= static_cast<std::size_t>(n);", "        return true;",
     e2e("*ShortWritesCarryOn*")),
    ("journal-refusal-ignored", "export/journal.cpp",
     "    if (g_journalFolder[0] == '\\0' || g_journal != platform::kNoFile) return false;", "    return false;",
     e2e("*JournalThatCannotBeWritten*")),
    ("home-exchange-called-absent", "brennickd/ops/checks.cpp", "if (facts.underUnit && hiddenHome)",
     "if (facts.underUnit && hiddenHome && folder.empty())", unit("FolderCheck.*")),
    ("box-without-its-reason", "brennickd/core/answer.cpp", '    return text + ": " + words;', "    return box;",
     unit("Answer.*")),
    ("card-number-in-a-label", "brennickd/ops/metrics.cpp", 'const std::string lane = core::Text(answer, "lane");',
     'const std::string lane = core::Text(answer, "trace_id");', unit("Metrics.*")),
    ("monitor-may-pay", "brennickd/auth/scopes.cpp", "    case Need::kPay: return !who.monitor;",
     "    case Need::kPay: return true;", (["/usr/bin/python3", "-m", "unittest", "test_monitoring"],
                                          os.path.join(ROOT, "tests", "brennickd"))),
    ("tls-skipped-on-a-remote-listen", "brennickd/ops/options.cpp",
     "    if (remote && o->tlsCert.empty() && !o->insecureHttp) {", "    if (false) {", py("brennickd", "test_https")),
    ("ca-key-readable", "brennickd/ops/certificate.cpp",
     "        if (!WriteKey(files->caKey, Pem(caKey.get()), false, reason)) return false;",
     "        if (!WriteText(files->caKey, Pem(caKey.get()), reason)) return false;", py("brennickd", "test_https")),
    ("settings-check-left-out", "brennickd/ops/checks.cpp", '    checks.push_back({"settings", true, ""});\n', "",
     py("brennickd", "test_service")),
]


def run(command, cwd=ROOT):
    env = dict(os.environ, BRENNICK_BIN=BIN, PYTHONDONTWRITEBYTECODE="1")
    return subprocess.run(command, cwd=cwd, env=env, capture_output=True, text=True)


def main(names):
    missed = []
    for name, path, good, bad, test in FAULTS:
        if names and name not in names:
            continue
        full = os.path.join(ROOT, path)
        with open(full) as f:
            source = f.read()
        if source.count(good) != 1:
            print("%-28s the text to change is not (once) in %s" % (name, path))
            missed.append(name)
            continue
        try:
            with open(full, "w") as f:
                f.write(source.replace(good, bad))
            built = run(["cmake", "--build", "--preset", "native", "-j2"])
            if built.returncode != 0:
                print("%-28s does not build:\n%s" % (name, built.stdout[-2000:]))
                missed.append(name)
                continue
            command, cwd = test if isinstance(test, tuple) else (test, ROOT)
            result = run(command, cwd)
            caught = result.returncode != 0
            failed = [line for line in (result.stdout + result.stderr).splitlines()
                      if line.startswith(("[  FAILED  ]", "FAIL:", "ERROR:"))]
            named = command[1] if command[0].endswith(("e2e_tests", "unit_tests")) else command[-1]
            print("%-28s %s %s" % (name, "caught by" if caught else "NOT CAUGHT by", named))
            for line in failed[:3]:
                print("    " + line)
            if not caught:
                missed.append(name)
        finally:
            with open(full, "w") as f:
                f.write(source)
    run(["cmake", "--build", "--preset", "native", "-j2"])
    if missed:
        print("not caught: " + ", ".join(missed))
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
