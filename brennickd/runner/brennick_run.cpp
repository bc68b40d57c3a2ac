/*
 * Runs the Brennick program once for one operation and turns what that run reported into its
 * answer. A ReportReader takes the report channel's bytes as the run delivers them, while the
 * program's own output, up to 64 KiB, is kept as diagnostics. MakeAnswer builds the answer from
 * the report, and card data is masked before it is returned. Any exception gives a cut-off answer
 * instead, so callers never see an exception.
 */
#include "brennickd/runner/brennick_run.h"

#include "brennickd/core/report_reader.h"
#include "brennickd/core/settlement.h"
#include "export/journal.h"
#include "platform/platform.h"
#include "platform/process.h"

namespace runner {

namespace {
constexpr std::size_t kOutputLimit = std::size_t{64} * 1024;
}  // namespace

nlohmann::json RunBrennick(const std::string& brennick, const OperationInfo& op,
                           const std::vector<std::string>& switches)
{
    try {
        core::ReportReader reader(op.run, JournalLineLimit());
        platform::RunWatch watch;
        watch.reported = [&reader](const char* bytes, std::size_t size) { reader.Take(bytes, size); };
        // The run id reaches the program only through this one environment variable.
        const std::vector<std::string> environment = {std::string(platform::kRunIdVariable) + "=" + op.run};
        platform::ProgramRun run = platform::RunProgram(brennick, switches, environment, kOutputLimit, watch);
        RunReport report;
        report.started = run.started;
        report.startError = run.error;
        // exitCode is set only for a run that both started and exited; otherwise the report keeps
        // its default.
        if (run.started && run.exited) report.exitCode = run.exitCode;
        report.diagnostics = run.output;
        report.call = reader.Call();
        report.end = reader.End();
        if (reader.Overflowed()) {
            // Unknown, whatever the exit code says: the run may have charged.
            report.call = {{"run", op.run}};
            report.diagnostics.clear();
        }
        nlohmann::json answer = MakeAnswer(op, report);
        MaskCardData(&answer);
        return answer;
    } catch (...) {
        // The run may have reached the terminal: never "nothing ran".
        nlohmann::json answer = core::CutOffAnswer(op);
        answer["text"] = "brennickd lost the run's report: check the terminal";
        return answer;
    }
}

}  // namespace runner
