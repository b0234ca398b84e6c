"""FitResult.report(), print(result) and _repr_html_(): the fields the field table marks for
the report with their digits, the parameters against the closed forms of least squares,
the correlations above the threshold, a fit that did not run, and the HTML form's cells."""

import html.parser
import math
import re

import numpy as np
import pytest

import kalvent

X = np.arange(1.0, 9.0)
Y = 0.7 + 1.9 * X + 0.05 * np.array([1.0, -2.0, 0.5, 1.5, -1.0, 0.0, -0.5, 1.0])


def line(beta, x):
    return beta[0] + beta[1] * x


def quadratic(beta, x):
    return beta[0] + beta[1] * x + beta[2] * x * x


def sections(text):
    """{title: rows} of a text report; a row's cells are split at two or more spaces; a
    value wrapped onto more lines is joined again."""
    out = {}
    for part in text.split("\n\n"):
        title, *lines = part.split("\n")
        rows = []
        for line in lines:
            cells = re.split(r"\s{2,}", line.strip())
            if len(cells) == 1 and line.startswith("   "):  # a wrapped value goes on
                rows[-1][-1] += " " + cells[0]
            else:
                rows.append(cells)
        out[title] = rows
    return out


def least_squares(x, y, columns):
    """Estimates, standard deviations and correlations of linear least squares: the normal
    equations' inverse scaled by the residual variance."""
    a = np.column_stack([c(x) for c in columns])
    inverse = np.linalg.inv(a.T @ a)
    beta = inverse @ a.T @ y
    s2 = np.sum((y - a @ beta) ** 2) / (len(y) - len(beta))
    sd = np.sqrt(s2 * np.diag(inverse))
    return beta, sd, inverse / np.sqrt(np.outer(np.diag(inverse), np.diag(inverse)))


LINE_COLUMNS = [np.ones_like, lambda x: x]
QUADRATIC_COLUMNS = [np.ones_like, lambda x: x, lambda x: x * x]


def test_the_fit_part_holds_the_report_fields_in_the_tables_order_with_their_digits():
    r = kalvent.fit(line, X, Y, beta0=[0.0, 1.0], sx=0.02, sy=0.05)
    fit = sections(str(r))["Fit"]
    assert fit[0] == ["model", "line(beta, x)"]
    assert fit[1][0] == "method" and fit[1][1].startswith("odr: orthogonal distance regression")
    expected = []
    for name, kind, _, views in kalvent.FIELDS["scalars"]:
        if "report" not in views:
            continue
        label, digits = kalvent.FIELDS["labels"][name]
        value = getattr(r, name)
        if kind == "float":
            expected.append([label, f"{value:.{digits}g}"])
        elif kind == "int":
            expected.append([label, str(value)])
        elif kind == "str" and str(value):
            expected.append([label, str(value)])
        elif kind == "bool" and value:
            expected.append([label, "yes"])
    assert fit[2:] == expected
    labels = [row[0] for row in expected]
    for label in ("chi-square", "degrees of freedom", "reduced chi-square", "p-value", "AIC",
                  "BIC", "observations", "iterations"):
        assert label in labels
    assert "sum of squares" not in labels and "inverse condition" not in labels
    assert str(r) == r.report()


def test_the_parameters_against_least_squares():
    r = kalvent.fit(line, X, Y, beta0=[0.5, 1.5], method="ols",
                    jac_beta=lambda b, x: np.stack([np.ones_like(x), x]))
    beta, sd, _ = least_squares(X, Y, LINE_COLUMNS)
    rows = sections(r.report())["Parameters"]
    assert rows[0] == ["parameter", "value", "std. dev.", "relative", "start", "state"]
    for k, (name, value, sd_text, relative, start, state) in enumerate(rows[1:]):
        assert name == f"beta[{k}]" and state == "free"
        assert float(value) == pytest.approx(beta[k], rel=1e-8)
        assert float(sd_text) == pytest.approx(sd[k], rel=5e-4)  # four digits
        assert len(sd_text.replace(".", "").lstrip("0")) <= 4
        assert relative.endswith(" %")
        assert float(relative[:-2]) == pytest.approx(100 * sd[k] / abs(beta[k]), rel=5e-3)
        assert float(start) == [0.5, 1.5][k]


def test_fixed_parameters_and_named_starts():
    r = kalvent.fit("a + b*t", X, Y, start={"a": 0.7, "b": 1.0}, fixed_beta=["a"], sy=0.05)
    rows = {row[0]: row for row in sections(r.report())["Parameters"][1:]}
    assert rows["a"][1:] == ["0.7", "-", "-", "0.7", "fixed"]
    assert rows["b"][4:] == ["1", "free"]
    assert [p.start for p in r.params.values()] == [0.7, 1.0]
    assert "Correlations" not in r.report()  # one free parameter: no pair


def test_the_correlations_above_the_threshold_largest_first():
    r = kalvent.fit(quadratic, X, Y, beta0=[0.0, 1.0, 0.0], method="ols",
                    jac_beta=lambda b, x: np.stack([np.ones_like(x), x, x * x]))
    _, _, correlation = least_squares(X, Y, QUADRATIC_COLUMNS)
    pairs = {(j, k): correlation[j, k] for j in range(3) for k in range(j + 1, 3)}
    for threshold in (None, 0.95):
        shown_above = 0.1 if threshold is None else threshold
        parts = sections(r.report(min_correlation=threshold))
        title = f"Correlations above {shown_above:g} in magnitude"
        wanted = sorted(((j, k) for (j, k), c in pairs.items() if abs(c) > shown_above),
                        key=lambda p: -abs(pairs[p]))
        assert len(wanted) == 3 if threshold is None else 0 < len(wanted) < 3
        rows = parts[title][1:]
        assert [row[0] for row in rows] == [f"beta[{j}], beta[{k}]" for j, k in wanted]
        for row, pair in zip(rows, wanted):
            assert float(row[1]) == pytest.approx(pairs[pair], abs=6e-4)  # three digits
    assert "Correlations" not in r.report(min_correlation=0.999)
    with pytest.raises(ValueError, match="min_correlation"):
        r.report(min_correlation=1.5)


def test_a_fit_that_did_not_run_shows_its_reason_and_no_statistics():
    def root(beta, x):
        with np.errstate(invalid="ignore"):
            return beta[0] * np.sqrt(x - 2.0)

    r = kalvent.fit(root, X, Y, beta0=[1.0])
    assert r.status is kalvent.Status.model_stopped
    text = str(r)
    parts = sections(text)
    assert set(parts) == {"Fit", "Parameters"}
    assert [row[0] for row in parts["Fit"]] == ["model", "method", "status", "explanation"]
    # The explanation, wrapped within the width, is all there.
    assert max(len(line) for line in text.split("\n")) <= 88
    assert parts["Fit"][3][1] == " ".join(r.explanation.split())
    assert parts["Parameters"][1] == ["beta[0]", "1", "-", "-", "1", "free"]


class Cells(html.parser.HTMLParser):
    """The cells of every table of an HTML text, row by row, and the captions."""

    def __init__(self):
        super().__init__()
        self.tables, self.captions, self._text = [], [], None

    def handle_starttag(self, tag, attrs):
        if tag == "table":
            self.tables.append([])
        elif tag == "tr":
            self.tables[-1].append([])
        elif tag in ("td", "th", "caption"):
            self._text = ""
        elif tag == "br":
            self._text += "\n"

    def handle_endtag(self, tag):
        if tag in ("td", "th"):
            self.tables[-1][-1].append(self._text)
            self._text = None
        elif tag == "caption":
            self.captions.append(self._text)
            self._text = None

    def handle_data(self, data):
        if self._text is not None:
            self._text += data


def test_the_html_report_has_the_cells_of_the_text_report():
    r = kalvent.fit(lambda t, a, b: a + b * t, X, Y, start={"a": 0.0, "b": 1.0}, sx=0.02,
                    sy=0.05)
    parser = Cells()
    parser.feed(r._repr_html_())
    text = sections(r.report())
    assert parser.captions == list(text)
    for caption, table in zip(parser.captions, parser.tables):
        assert table == text[caption], caption
    # The model's name "<lambda>" is escaped, not taken for a tag.
    assert table_value(parser, "model") == "<lambda>(t, a, b)"
    assert "&lt;lambda&gt;" in r._repr_html_()


def table_value(parser, label):
    return next(row[1] for row in parser.tables[0] if row[0] == label)


def test_method_and_formula_words():
    ols = kalvent.fit("a + b*t", X, Y, start={"a": 0.0, "b": 1.0}, method="ols")
    rows = dict((row[0], row[1]) for row in sections(str(ols))["Fit"])
    assert rows["model"] == "a + b*t"
    assert rows["method"] == "ols: ordinary least squares (x exact)"
    theta = np.linspace(0.0, 5.0, 12)
    circle = kalvent.fit("(u-a)^2 + (v-b)^2 - r^2", np.vstack([np.cos(theta), np.sin(theta)]),
                         start={"a": 0.1, "b": 0.1, "r": 0.8}, x_names=["u", "v"])
    rows = dict((row[0], row[1]) for row in sections(str(circle))["Fit"])
    assert rows["method"].startswith("implicit: ")
    assert math.isclose(circle.params["r"].value, 1.0, rel_tol=1e-8)
