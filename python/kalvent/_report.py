"""The fit report of a FitResult: print(result), result.report() and, as HTML tables,
result._repr_html_() (what Jupyter shows).

The report has three parts, built once as rows of cells and written as text or HTML:

    Fit            the model and the method, then every field of the result that the field
                   table marks for the report (kalvent.FIELDS, view 'report') in the table's
                   order, with its label and its digits: how the fit ended, the chi-square,
                   degrees of freedom, reduced chi-square, p-value, AIC, BIC and the counts.
                   An empty text or a false flag is left out; a fit that did not run (its
                   model refused the start, the engine refused the problem, the derivatives
                   were found wrong) shows no statistics, as its summary. Then, as in the
                   summary, the parameters held on their bounds (the others' uncertainties
                   are conditional on them) and a robust fit's loss, objective and
                   down-weighted observations.
    Parameters     from result.params: each parameter's value and standard deviation with
                   the digits of the field table, the relative uncertainty sd/|value|, the
                   starting value and its state: free, fixed, or held on its lower or upper
                   bound (a held parameter's standard deviation is not estimated: '-').
    Correlations   the pairs of parameters whose correlation exceeds the threshold in
                   magnitude, largest first.
"""

import dataclasses
import html
import math
import textwrap

from . import _kalvent

__all__ = ["report_text", "report_html", "report_sections"]

_FIELDS = _kalvent.FIELDS
# Statuses of fits that did not run: their sums and estimates measure nothing.
_NOT_RUN = ("invalid_input", "derivatives_wrong", "model_stopped")
_START_DIGITS = 10  # a starting value as the caller wrote it, to the digits of an estimate
_RELATIVE_DIGITS = 3
_CORRELATION_DIGITS = 3  # as the summary shows them
_TEXT_WIDTH = 88  # the text report's lines of label and value, as the summary's
_STATES = {"lower": "on lower bound", "upper": "on upper bound"}


@dataclasses.dataclass
class Section:
    """One part of the report: a title, the column headings (None: rows of label and
    value) and the rows of cells (texts)."""

    title: str
    heading: list
    rows: list


def _number(value, digits):
    """`value` with `digits` significant digits (C's %g), '-' when it is NaN."""
    value = float(value)
    return "-" if math.isnan(value) else f"{value:.{digits}g}"


def _field_value(result, name, kind, digits):
    """A report field's value in words, or None when it is left out (an empty text, a
    false flag)."""
    value = getattr(result, name)
    if kind == "str":
        text = str(value)
        return text if text else None
    if kind == "bool":
        return "yes" if value else None
    if kind == "int":
        return str(int(value))
    return _number(value, digits)


def _fit_rows(result):
    data = result._data
    rows = []
    if data is not None:
        rows += [["model", data.model], ["method", data.method_text]]
    ran = result.status.name not in _NOT_RUN
    labels = _FIELDS["labels"]
    for name, kind, _, views in _FIELDS["scalars"]:
        if "report" not in views or (not ran and kind != "str"):
            continue
        label, digits = labels[name]
        text = _field_value(result, name, kind, digits)
        if text is not None:
            rows.append([label, text])
    if ran:
        rows += _strategy_rows(result)
    return rows


def _strategy_rows(result):
    """The rows of a bounded fit that ended on bounds and of a robust fit."""
    rows = []
    held = [name for name, p in result.params.items() if p.at_bound != "none"]
    if held:
        rows.append(["held on bounds", f"{', '.join(held)} (the others' uncertainties are "
                                       f"conditional on {'it' if len(held) == 1 else 'them'})"])
    if result.loss != "linear":
        rows.append(["robust loss", f"{result.loss}, f_scale {_number(result.f_scale, 6)}"])
        rows.append(["robust objective", _number(result.robust_objective, 6)])
        rows.append(["down-weighted", f"{int(result.downweighted)} of "
                                      f"{int(result.observations)} observations (weight "
                                      "factor below one half)"])
        rows.append(["covariance", "the last weighted fit's, with its weights held"])
    return rows


def _state(parameter):
    if parameter.fixed:
        return "fixed"
    return _STATES.get(getattr(parameter, "at_bound", "none"), "free")


def _relative(parameter):
    """sd/|value| in per cent; '-' for a parameter held (fixed, on a bound) and where it is
    not finite (no sd, a value of zero)."""
    if _state(parameter) != "free" or parameter.value == 0 or not math.isfinite(parameter.sd):
        return "-"
    return f"{_number(100.0 * parameter.sd / abs(parameter.value), _RELATIVE_DIGITS)} %"


def _parameter_section(result):
    labels = _FIELDS["labels"]
    value_digits, sd_digits = labels["beta"][1], labels["sd_beta"][1]
    # A parameter held (fixed, on a bound) has an estimate only: its standard deviation is
    # not estimated, as in kalvent-fit's tables.
    rows = [[name, _number(p.value, value_digits),
             _number(p.sd if _state(p) == "free" else math.nan, sd_digits), _relative(p),
             _number(getattr(p, "start", math.nan), _START_DIGITS), _state(p)]
            for name, p in result.params.items()]
    return Section("Parameters", ["parameter", "value", "std. dev.", "relative", "start",
                                  "state"], rows)


def _correlation_section(result, threshold):
    names = list(result.params)
    c = result.correlation
    pairs = [(names[j], names[k], float(c[j, k]))
             for j in range(len(names)) for k in range(j + 1, len(names))
             if abs(c[j, k]) > threshold]  # NaN (fixed parameters) is never above
    pairs.sort(key=lambda p: -abs(p[2]))
    return Section(f"Correlations above {threshold:g} in magnitude", ["parameters", "correlation"],
                   [[f"{a}, {b}", _number(r, _CORRELATION_DIGITS)] for a, b, r in pairs])


def report_sections(result, min_correlation=None):
    """The report's parts (Sections): Fit, Parameters, and Correlations when the fit ran and
    some correlation is above min_correlation (default: the summary's threshold)."""
    threshold = _kalvent.NOTABLE_CORRELATION if min_correlation is None else \
        float(min_correlation)
    if not 0 <= threshold < 1:
        raise ValueError(f"min_correlation must be within [0, 1), not {min_correlation!r}")
    sections = [Section("Fit", None, _fit_rows(result)), _parameter_section(result)]
    if result.status.name not in _NOT_RUN:
        correlations = _correlation_section(result, threshold)
        if correlations.rows:
            sections.append(correlations)
    return sections


def _text_of(section):
    lines = [section.title]
    if section.heading is None:
        width = max(len(label) for label, _ in section.rows) if section.rows else 0
        for label, value in section.rows:
            # Long values (an explanation) wrapped within the width, under their first line.
            wrapped = [piece for line in value.split("\n") for piece in
                       (textwrap.wrap(line, max(_TEXT_WIDTH - width - 4, 20)) or [""])]
            lines.append(f"  {label:<{width}}  {wrapped[0]}")
            lines += [f"  {'':<{width}}  {line}" for line in wrapped[1:]]
        return lines
    table = [section.heading] + section.rows
    widths = [max(len(row[i]) for row in table) for i in range(len(section.heading))]
    for row in table:
        # The first column (names) and the last (words) to the left, numbers to the right.
        cells = [cell.ljust(w) if i in (0, len(row) - 1) else cell.rjust(w)
                 for i, (cell, w) in enumerate(zip(row, widths))]
        lines.append("  " + "  ".join(cells).rstrip())
    return lines


def report_text(result, min_correlation=None):
    """The report as text (print(result))."""
    parts = ["\n".join(_text_of(s)) for s in report_sections(result, min_correlation)]
    return "\n\n".join(parts)


def _html_of(section):
    e = html.escape
    out = [f"<table><caption style=\"text-align:left\"><b>{e(section.title)}</b></caption>"]
    if section.heading is None:
        for label, value in section.rows:
            value = e(value).replace("\n", "<br>")
            out.append(f"<tr><th style=\"text-align:left\">{e(label)}</th>"
                       f"<td style=\"text-align:left\">{value}</td></tr>")
    else:
        out.append("<tr>" + "".join(f"<th>{e(h)}</th>" for h in section.heading) + "</tr>")
        for row in section.rows:
            cells = [f"<td style=\"text-align:{'left' if i in (0, len(row) - 1) else 'right'}\">"
                     f"{e(cell)}</td>" for i, cell in enumerate(row)]
            out.append("<tr>" + "".join(cells) + "</tr>")
    out.append("</table>")
    return "\n".join(out)


def report_html(result, min_correlation=None):
    """The report as HTML tables, one per part, with the cells of the text report."""
    return ("<div class=\"kalvent-report\">\n"
            + "\n".join(_html_of(s) for s in report_sections(result, min_correlation))
            + "\n</div>")
