// kalvent-fit: every check before the fit, the fit, then the outputs.
#include "fitcmd/run.hpp"

#include <exception>
#include <ostream>

#include "fitcmd/command_line.hpp"
#include "fitcmd/files.hpp"
#include "fitcmd/group_fits.hpp"
#include "fitcmd/output.hpp"
#include "fitcmd/plot.hpp"
#include "fitcmd/problem.hpp"
#include "fitcmd/table.hpp"

namespace kalvent::fitcmd {
namespace {

// Turns one command line into output and an exit status. run_command parses the arguments and
// hands them to fit_and_report, which loads the table and either passes grouped data to
// fit_groups_and_report or builds the problem, fits it and writes the results. Exceptions raised
// on the way end in run_command, which prints them and returns the input-error status.
constexpr const char* kProgram = "kalvent-fit: ";

kalvent::Report report_form(ReportForm f) {
    switch (f) {
        case ReportForm::short_form: return kalvent::Report::short_form;
        case ReportForm::long_form: return kalvent::Report::long_form;
        default: return kalvent::Report::none;
    }
}

// Flushes so that a failed write, such as one to a full disk, shows in the stream's state, which
// fit_and_report tests right after this call.
void write_results(std::ostream& out, OutputFormat format, const fitcmd::Report& report) {
    switch (format) {
        case OutputFormat::json: write_json(out, report); break;
        case OutputFormat::csv: write_csv(out, report); break;
        default: write_text(out, report);
    }
    out.flush();
}

int fit_and_report(const CommandLine& c, std::ostream& out, std::ostream& err) {
    const Table table(read_input(c.data), c.data == "-" ? "standard input" : c.data);
    if (!c.group_column.empty()) return fit_groups_and_report(c, table, out, err);
    const Problem problem = build_problem(c, table);
    const CurveRequests requests = curve_requests(c, problem);
    // The initial png is not a default the user can get: picture is read only when plot_file is
    // non-empty, and by then check_plot_request has replaced it, before the fit runs.
    PictureFormat picture = PictureFormat::png;
    if (!c.plot_file.empty()) picture = check_plot_request(c.plot_file, problem);

    Options options = fit_options(problem);
    options.report = report_form(c.report);
    options.report_stream = c.report != ReportForm::none ? &out : nullptr;
    const Result result = run_fit(problem, options);
    // Raised as an InputError so that a refusal ends with the input-error status and no results
    // are written.
    if (result.status == Status::invalid_input)
        throw InputError("the fit was refused: " + result.message());

    fitcmd::Report report = report_of(problem, result);
    // The inverse predictions before anything is written: a reading the curve does not
    // reach is an error of the input, with no output.
    if (result.ok()) report.inverse = inverse_rows(problem, result, requests.inverse);
    else if (!requests.inverse.empty())
        err << kProgram << "the fit did not converge: no inverse prediction\n";
    // Results of a fit that did not converge are written too; the --fitted and --plot files are
    // held back further down.
    write_results(out, c.format, report);
    if (!out) throw InputError("cannot write the results to standard output");
    if (!report.doubt.empty()) err << kProgram << report.doubt << "\n";

    const bool outputs = !c.fitted_file.empty() || !c.plot_file.empty();
    if (outputs && !result.ok()) {
        err << kProgram << "the fit did not converge: --fitted and --plot files are not written\n";
        return report.exit_status;
    }
    if (!c.fitted_file.empty())
        write_file_atomically(c.fitted_file, fitted_table(problem, result, requests.band_level));
    if (!c.plot_file.empty()) draw_plot(c.plot_file, picture, problem, result, err, requests.band_level);
    return report.exit_status;
}

}  // namespace

int run_command(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    // Matters only when parse_command_line yields no command: it is then the exit status, and no
    // data is read.
    int exit_status = kExitConverged;
    const std::optional<CommandLine> command = parse_command_line(argc, argv, out, err, exit_status);
    if (!command) return exit_status;
    try {
        return fit_and_report(*command, out, err);
    } catch (const InputError& e) {
        err << kProgram << e.what() << "\n";
    } catch (const std::exception& e) {  // the fit's own refusals of shapes, memory
        err << kProgram << e.what() << "\n";
    }
    // Reached from either handler, since a normal run returns inside the try.
    return kExitInputError;
}

}  // namespace kalvent::fitcmd
