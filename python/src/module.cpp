// The hapfreq Python module: the library's public API (include/hapfreq)
// with numpy arrays in and out. The package's __init__.py adds what is
// easier said in Python (from_gt, to_pandas, the summary as a dict).
//
// Threads: estimate() and bootstrap() run with the GIL released. The
// library calls every callback on the thread that made the call, so the
// progress callback and the cancellation poll take the GIL back on that
// same thread; the poll runs Python's signal handlers there, which is how
// Ctrl-C (or any handler that raises) stops a long run. A Python exception
// raised inside a callback is taken out of the interpreter while the GIL
// is held, carried through the library as a plain C++ exception, and
// restored once the call is back under the GIL: nothing Python-owned is
// touched or freed without the GIL.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hapfreq/association.hpp"
#include "hapfreq/errors.hpp"
#include "hapfreq/hapfreq.hpp"
#include "hapfreq/locus_statistics.hpp"
#include "hapfreq/outputs.hpp"
#include "hapfreq/regression.hpp"
#include "hapfreq/settings.hpp"

namespace py = pybind11;

namespace {

// Text from the library is the input's bytes (labels may be any bytes a
// VCF holds): decoded as UTF-8, with any other byte kept as a surrogate,
// so that str.encode("utf-8", "surrogateescape") gives the bytes back.
py::str textOf(const std::string& bytes) {
  PyObject* s = PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "surrogateescape");
  if (s == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(s);
}

std::string bytesOf(const py::handle& text) {
  if (py::isinstance<py::bytes>(text)) return text.cast<std::string>();
  PyObject* b = PyUnicode_AsEncodedString(py::str(text).ptr(), "utf-8", "surrogateescape");
  if (b == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::bytes>(b).cast<std::string>();
}

py::list textList(const std::vector<std::string>& items) {
  py::list out;
  for (const std::string& s : items) out.append(textOf(s));
  return out;
}

// A Python exception taken out of the interpreter with the GIL held; it
// owns its references and gives them back only under the GIL (restore()).
class PendingPythonError {
 public:
  void capture() {
    if (type_ != nullptr) {  // the first one wins; later ones are dropped
      PyErr_Clear();
      return;
    }
    PyErr_Fetch(&type_, &value_, &traceback_);
  }
  bool pending() const { return type_ != nullptr; }
  // With the GIL held: the exception back in the interpreter.
  [[noreturn]] void restore() {
    PyErr_Restore(type_, value_, traceback_);
    type_ = value_ = traceback_ = nullptr;
    throw py::error_already_set();
  }
  ~PendingPythonError() {
    if (type_ == nullptr) return;
    const py::gil_scoped_acquire gil;
    Py_XDECREF(type_);
    Py_XDECREF(value_);
    Py_XDECREF(traceback_);
  }

 private:
  PyObject* type_ = nullptr;
  PyObject* value_ = nullptr;
  PyObject* traceback_ = nullptr;
};

// Thrown through the library where a callback raised in Python; holds no
// Python object.
struct PythonRaised : std::exception {
  const char* what() const noexcept override { return "a Python callback raised"; }
};

// The callbacks of one call: progress lines to `progress` (when given),
// warnings to Python's warnings module, and a poll that runs the signal
// handlers. Each takes the GIL; the library calls them on the calling
// thread only.
class PythonCallbacks {
 public:
  explicit PythonCallbacks(py::object progress) : progress_(std::move(progress)) {}

  hapfreq::Callbacks callbacks() {
    hapfreq::Callbacks c;
    if (!progress_.is_none()) {
      c.progress = [this](const std::string& line) {
        withGil([&] { progress_(textOf(line)); });
      };
    }
    c.warning = [this](const std::string& line) {
      withGil([&] {
        if (PyErr_WarnEx(PyExc_UserWarning, ("hapfreq: " + line).c_str(), 1) != 0) throw py::error_already_set();
      });
    };
    // The library polls at every EM update, which may be microseconds
    // apart; taking the GIL that often would make the run wait for every
    // other busy Python thread's switch interval (5 ms) again and again, so
    // the signal handlers run at most once per kSignalPollInterval.
    c.cancelled = [this] {
      const auto now = std::chrono::steady_clock::now();
      if (now - lastSignalPoll_ < kSignalPollInterval) return false;
      lastSignalPoll_ = now;
      withGil([] {
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
      });
      return false;
    };
    return c;
  }

  // Runs `work` without the GIL; a Python exception a callback raised is
  // raised again here, under the GIL, before any other outcome.
  template <typename Work>
  auto run(Work&& work) {
    try {
      const py::gil_scoped_release released;
      return work();
    } catch (...) {
      if (error_.pending()) error_.restore();
      throw;
    }
  }

 private:
  template <typename Body>
  void withGil(Body&& body) {
    const py::gil_scoped_acquire gil;
    try {
      body();
    } catch (py::error_already_set& e) {
      e.restore();
      error_.capture();
      throw PythonRaised();
    }
  }

  // Short beside a person pressing Ctrl-C, long beside an EM update.
  static constexpr std::chrono::milliseconds kSignalPollInterval{20};

  py::object progress_;
  PendingPythonError error_;
  std::chrono::steady_clock::time_point lastSignalPoll_ = std::chrono::steady_clock::now();
};

// The exception classes, made once when the module loads.
struct ExceptionTypes {
  py::object error;
  py::object inputError;
  py::object capacityError;
  py::object fileError;
};
ExceptionTypes& exceptionTypes() {
  static ExceptionTypes types;  // filled by the module's init, which the GIL serialises
  return types;
}

// An InputError's message begins with the file it names and, for a file
// with lines, "file:LINE: ": both are taken from it when the file is the
// one read.
[[noreturn]] void raiseInputError(const std::string& message, const std::optional<std::string>& path) {
  py::object file = py::none();
  py::object line = py::none();
  if (path && message.rfind(*path + ":", 0) == 0) {
    file = textOf(*path);
    std::size_t k = path->size() + 1;
    std::size_t digits = k;
    while (digits < message.size() && message[digits] >= '0' && message[digits] <= '9') ++digits;
    if (digits > k && digits < message.size() && message[digits] == ':') {
      line = py::int_(std::stol(message.substr(k, digits - k)));
    }
  }
  py::object error = exceptionTypes().inputError(textOf(message));
  error.attr("file") = file;
  error.attr("line") = line;
  PyErr_SetObject(exceptionTypes().inputError.ptr(), error.ptr());
  throw py::error_already_set();
}

// The library's failures as Python exceptions, with their messages.
// `path`: the file being read, for InputError's attributes.
template <typename Call>
auto translated(Call&& call, const std::optional<std::string>& path = std::nullopt) {
  try {
    return call();
  } catch (const hapfreq::UsageError& e) {
    throw py::value_error(e.what());
  } catch (const hapfreq::InputError& e) {
    raiseInputError(e.what(), path);
  } catch (const hapfreq::CapacityError& e) {
    PyErr_SetString(exceptionTypes().capacityError.ptr(), e.what());
    throw py::error_already_set();
  } catch (const hapfreq::FileError& e) {
    PyErr_SetString(exceptionTypes().fileError.ptr(), e.what());
    throw py::error_already_set();
  } catch (const hapfreq::Cancelled&) {
    // Only a callback's own exception stops a call from Python, and that
    // one is raised instead; a Cancelled alone still must not pass silently.
    PyErr_SetString(PyExc_KeyboardInterrupt, "hapfreq: cancelled");
    throw py::error_already_set();
  } catch (const hapfreq::Error& e) {
    PyErr_SetString(exceptionTypes().error.ptr(), e.what());
    throw py::error_already_set();
  }
}

hapfreq::InputFormat formatOf(const std::optional<std::string>& name) {
  if (!name) return hapfreq::InputFormat::Auto;
  for (const hapfreq::InputFormat f : {hapfreq::InputFormat::Geno, hapfreq::InputFormat::Vcf, hapfreq::InputFormat::Ped,
                                       hapfreq::InputFormat::Gl, hapfreq::InputFormat::HlaTable}) {
    if (*name == hapfreq::formatName(f)) return f;
  }
  throw py::value_error("format needs geno, vcf, ped, gl or hla-table, not '" + *name + "'");
}

hapfreq::Genotypes readGenotypes(const py::object& pathLike, const std::optional<std::string>& format,
                                 const std::optional<std::string>& region) {
  const std::string path = bytesOf(py::module_::import("os").attr("fsdecode")(pathLike));
  hapfreq::ReadOptions options;
  options.format = formatOf(format);
  if (region) options.region = *region;
  PythonCallbacks calls{py::none()};
  const hapfreq::Callbacks callbacks = calls.callbacks();
  return translated([&] { return calls.run([&] { return hapfreq::Genotypes::read(path, options, callbacks); }); },
                    path);
}

std::vector<std::string> stringsOf(const py::object& items, const char* what, std::size_t expected) {
  std::vector<std::string> out;
  if (items.is_none()) return out;
  for (const py::handle item : items) out.push_back(bytesOf(item));
  if (out.size() != expected) {
    throw py::value_error(std::string(what) + " needs " + std::to_string(expected) + " names, not " +
                          std::to_string(out.size()));
  }
  return out;
}

hapfreq::Genotypes genotypesFromMatrix(const py::object& matrix, const py::object& loci, const py::object& alleles,
                                       const py::object& samples) {
  // Any integer array; the library takes C ints in row-major order.
  const py::module_ np = py::module_::import("numpy");
  const py::array given = np.attr("asarray")(matrix);
  if (given.ndim() != 3 || given.shape(2) != 2) {
    throw py::value_error("genotypes need an integer array of shape (individuals, loci, 2)");
  }
  if (given.size() > 0 && !np.attr("issubdtype")(given.dtype(), np.attr("integer")).cast<bool>()) {
    throw py::value_error("genotypes need an integer array, not " + py::str(given.dtype()).cast<std::string>());
  }
  const py::array_t<int, py::array::c_style | py::array::forcecast> cells(given);
  // A cast to int must not wrap a large allele into range.
  if (given.size() > 0 && !np.attr("array_equal")(cells, given).cast<bool>()) {
    throw py::value_error("genotypes hold an allele outside the range of a 32-bit integer");
  }
  hapfreq::GenotypeMatrix m;
  m.individuals = static_cast<int>(given.shape(0));
  m.loci = static_cast<int>(given.shape(1));
  m.alleles = std::span<const int>(cells.data(), static_cast<std::size_t>(cells.size()));
  const auto lociCount = static_cast<std::size_t>(m.loci);
  m.locusNames = stringsOf(loci, "loci", lociCount);
  m.sampleIds = stringsOf(samples, "samples", static_cast<std::size_t>(m.individuals));
  if (!alleles.is_none()) {
    for (const py::handle labels : alleles) m.alleleLabels.push_back(stringsOf(py::reinterpret_borrow<py::object>(labels), "alleles of a locus", py::len(labels)));
    if (m.alleleLabels.size() != lociCount) {
      throw py::value_error("alleles needs one list of labels per locus (" + std::to_string(lociCount) + "), not " +
                            std::to_string(m.alleleLabels.size()));
    }
  }
  return translated([&] { return hapfreq::Genotypes::fromMatrix(m); });
}

// The keyword arguments of estimate() as Settings: --best first, then what
// was given, each checked as the program checks its option. Whole numbers
// go through the option's own text, so a value out of range gets the
// program's message word for word; fractions are set as doubles (no
// rounding through text) and checked by validate(), whose messages are the
// program's too.
hapfreq::Settings settingsOf(bool best, const std::string& missing, const py::object& maxIter, const py::object& tol,
                             const py::object& minFreq, const py::object& starts, const py::object& seed,
                             const py::object& threads, const py::object& maxMemory) {
  hapfreq::Settings s = best ? hapfreq::Settings::best() : hapfreq::Settings{};
  return translated([&] {
    const auto whole = [&](const char* option, const py::object& value) {
      if (value.is_none()) return;
      if (py::isinstance<py::bool_>(value) || !py::isinstance<py::int_>(value)) {
        throw py::type_error(std::string("--") + option + " needs an int, not " +
                             py::str(value.get_type().attr("__name__")).cast<std::string>());
      }
      s.set(option, py::str(value).cast<std::string>());
    };
    const auto fraction = [&](const char* option, const py::object& value, double& field) {
      if (value.is_none()) return;
      if (py::isinstance<py::bool_>(value) || !(py::isinstance<py::float_>(value) || py::isinstance<py::int_>(value))) {
        throw py::type_error(std::string("--") + option + " needs a number, not " +
                             py::str(value.get_type().attr("__name__")).cast<std::string>());
      }
      field = value.cast<double>();
    };
    s.set("missing", missing);
    whole("max-iter", maxIter);
    fraction("tol", tol, s.tolerance);
    fraction("min-freq", minFreq, s.minFrequency);
    whole("starts", starts);
    whole("seed", seed);
    // 0: every core, as --threads 0.
    if (py::isinstance<py::int_>(threads) && !py::isinstance<py::bool_>(threads) && threads.cast<py::int_>().equal(py::int_(0))) {
      s.threads = 0;
    } else {
      whole("threads", threads);
    }
    if (!maxMemory.is_none()) {
      // A size as the program takes it ("500M", "4G") or bytes.
      s.set("max-memory", py::str(maxMemory).cast<std::string>());
    }
    s.validate();
    return s;
  });
}

hapfreq::Result estimateFor(const hapfreq::Genotypes& genotypes, const hapfreq::Settings& settings,
                            const py::object& progress) {
  PythonCallbacks calls(progress);
  const hapfreq::Callbacks callbacks = calls.callbacks();
  return translated([&] { return calls.run([&] { return hapfreq::estimate(genotypes, settings, callbacks); }); });
}

// Populations compared: each population's and the pooled estimate, G with
// its permutation p-value and Hudson's F_ST, overall and per pair.
py::dict populationsFor(const hapfreq::Genotypes& genotypes, const std::vector<std::string>& populationOf,
                        const hapfreq::Settings& settings, int permutations, const py::object& progress) {
  PythonCallbacks calls(progress);
  const hapfreq::Callbacks callbacks = calls.callbacks();
  const hapfreq::PopulationComparison c = translated([&] {
    return calls.run([&] { return hapfreq::comparePopulations(genotypes, populationOf, settings, permutations, callbacks); });
  });
  py::list pairs;
  for (const hapfreq::PopulationPair& pair : c.pairs) {
    py::dict d;
    d["populations"] = py::make_tuple(textOf(c.names[pair.first]), textOf(c.names[pair.second]));
    d["g"] = pair.g;
    d["permutations_at_least"] = pair.permutationsAtLeast;
    d["p_value"] = pair.pValue;
    d["fst"] = pair.fst;
    pairs.append(d);
  }
  py::list populations;
  for (const hapfreq::Result& r : c.populations) populations.append(py::cast(r));
  py::dict out;
  out["names"] = textList(c.names);
  out["populations"] = populations;
  out["pooled"] = py::cast(c.pooled);
  out["g"] = c.g;
  out["permutations"] = c.permutations;
  out["permutations_at_least"] = c.permutationsAtLeast;
  out["p_value"] = c.pValue;
  out["fst_estimator"] = hapfreq::kFstEstimator;
  out["fst"] = c.fst;
  out["pairs"] = pairs;
  return out;
}

// Fixed frequencies: a table read from a file (as --frequencies reads it),
// or haplotypes given as an (h, loci) array of alleles from 1 with their
// frequencies.
hapfreq::Result phaseFileFor(const hapfreq::Genotypes& genotypes, const std::string& path,
                             const hapfreq::Settings& settings, const std::string& unknownAlleles,
                             const py::object& progress) {
  if (unknownAlleles != "error" && unknownAlleles != "skip") {
    throw py::value_error("unknown_alleles is 'error' or 'skip', not '" + unknownAlleles + "'");
  }
  const hapfreq::UnknownAlleles unknown =
      unknownAlleles == "skip" ? hapfreq::UnknownAlleles::Skip : hapfreq::UnknownAlleles::Error;
  PythonCallbacks calls(progress);
  const hapfreq::Callbacks callbacks = calls.callbacks();
  return translated([&] {
    return calls.run([&] {
      return hapfreq::phase(genotypes, hapfreq::readHaplotypeTable(path, genotypes, unknown), settings, callbacks);
    });
  });
}

hapfreq::Result phaseTableFor(const hapfreq::Genotypes& genotypes,
                              const py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>& haplotypes,
                              const py::array_t<double, py::array::c_style | py::array::forcecast>& frequencies,
                              const hapfreq::Settings& settings, const py::object& progress) {
  if (haplotypes.ndim() != 2 || frequencies.ndim() != 1 || haplotypes.shape(0) != frequencies.shape(0)) {
    throw py::value_error("haplotypes must be an array (haplotypes, loci) and frequencies one value per haplotype");
  }
  hapfreq::HaplotypeTable table;
  const auto cells = haplotypes.unchecked<2>();
  const auto f = frequencies.unchecked<1>();
  for (py::ssize_t k = 0; k < cells.shape(0); ++k) {
    hapfreq::Haplotype h;
    for (py::ssize_t l = 0; l < cells.shape(1); ++l) {
      const std::int64_t allele = cells(k, l);
      // Out of int's range is out of every locus's range: the library names it.
      h.alleles.push_back(allele < 0 || allele > 1000000000 ? -1 : static_cast<int>(allele));
    }
    h.frequency = f(k);
    table.haplotypes.push_back(std::move(h));
  }
  PythonCallbacks calls(progress);
  const hapfreq::Callbacks callbacks = calls.callbacks();
  return translated([&] { return calls.run([&] { return hapfreq::phase(genotypes, table, settings, callbacks); }); });
}

py::array_t<std::int32_t> haplotypeMatrix(const hapfreq::Result& r) {
  const auto h = static_cast<py::ssize_t>(r.haplotypeCount());
  const auto loci = static_cast<py::ssize_t>(r.genotypes().loci());
  py::array_t<std::int32_t> out({h, loci});
  auto cells = out.mutable_unchecked<2>();
  for (py::ssize_t k = 0; k < h; ++k) {
    const std::vector<int> alleles = r.alleles(static_cast<std::size_t>(k));
    for (py::ssize_t l = 0; l < loci; ++l) cells(k, l) = alleles[static_cast<std::size_t>(l)];
  }
  return out;
}

py::array_t<double> frequencyVector(const hapfreq::Result& r) {
  py::array_t<double> out(static_cast<py::ssize_t>(r.haplotypeCount()));
  auto cells = out.mutable_unchecked<1>();
  for (py::ssize_t k = 0; k < cells.shape(0); ++k) cells(k) = r.frequency(static_cast<std::size_t>(k));
  return out;
}

// The allele labels of every haplotype, as a (haplotypes, loci) array of str.
py::array labelMatrix(const hapfreq::Result& r) {
  const auto h = r.haplotypeCount();
  const auto loci = static_cast<std::size_t>(r.genotypes().loci());
  // Each locus's labels decoded once, not once per haplotype.
  std::vector<std::vector<py::object>> decoded(loci);
  for (std::size_t l = 0; l < loci; ++l) {
    const int count = r.genotypes().alleleCount(static_cast<int>(l));
    for (int a = 1; a <= count; ++a) decoded[l].push_back(textOf(r.genotypes().alleleLabel(static_cast<int>(l), a)));
  }
  py::array out(py::dtype("O"), std::vector<py::ssize_t>{static_cast<py::ssize_t>(h), static_cast<py::ssize_t>(loci)});
  auto* cells = static_cast<PyObject**>(out.mutable_data());
  for (std::size_t k = 0; k < h; ++k) {
    const std::vector<int> alleles = r.alleles(k);
    for (std::size_t l = 0; l < loci; ++l) {
      PyObject* label = decoded[l].at(static_cast<std::size_t>(alleles[l] - 1)).ptr();
      Py_INCREF(label);
      Py_XDECREF(cells[k * loci + l]);
      cells[k * loci + l] = label;
    }
  }
  return out;
}

py::dtype recordType(const std::vector<std::pair<const char*, const char*>>& fields) {
  py::list columns;
  for (const auto& [name, type] : fields) columns.append(py::make_tuple(name, type));
  return py::dtype::from_args(columns);
}

// Every surviving pair of every individual, in individual then list order.
py::array pairTable(const hapfreq::Result& r) {
  struct Row {
    std::int64_t individual, first, second;
    double share;
  };
  std::vector<Row> rows;
  for (int i = 0; i < r.individuals(); ++i) {
    for (const hapfreq::HaplotypePair& p : r.pairs(static_cast<std::size_t>(i))) {
      rows.push_back({i, static_cast<std::int64_t>(p.first), static_cast<std::int64_t>(p.second), p.share});
    }
  }
  py::array out(recordType({{"individual", "<i8"}, {"first", "<i8"}, {"second", "<i8"}, {"share", "<f8"}}),
                std::vector<py::ssize_t>{static_cast<py::ssize_t>(rows.size())});
  static_assert(sizeof(Row) == 32);
  if (!rows.empty()) std::memcpy(out.mutable_data(), rows.data(), rows.size() * sizeof(Row));
  return out;
}

py::array linkageRecords(const std::vector<hapfreq::LocusPairLinkage>& pairs) {
  py::array out(recordType({{"first", "<i8"}, {"second", "<i8"}, {"d_prime", "<f8"}, {"r2", "<f8"}, {"wn", "<f8"}}),
                std::vector<py::ssize_t>{static_cast<py::ssize_t>(pairs.size())});
  struct Row {
    std::int64_t first, second;
    double dPrime, r2, wn;
  };
  static_assert(sizeof(Row) == 40);
  auto* rows = static_cast<Row*>(out.mutable_data());
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    rows[k] = {pairs[k].first, pairs[k].second, pairs[k].dPrime, pairs[k].r2, pairs[k].wn};
  }
  return out;
}

py::array linkageTable(const hapfreq::Result& r) { return linkageRecords(r.linkage()); }

// Each pair of loci from its own two-locus estimate, without the GIL.
py::array pairwiseLinkageTable(const hapfreq::Genotypes& genotypes, const hapfreq::Settings& settings) {
  PythonCallbacks calls{py::none()};
  const hapfreq::Callbacks callbacks = calls.callbacks();
  return linkageRecords(translated(
      [&] { return calls.run([&] { return hapfreq::pairwiseLinkage(genotypes, settings, callbacks); }); }));
}

// The Hardy–Weinberg tests as columns, which the package makes a record
// array of (the locus names and methods are text).
py::dict hweColumns(const hapfreq::Genotypes& genotypes, std::uint64_t draws, std::uint64_t seed, int threads) {
  hapfreq::HweOptions options;
  options.draws = draws;
  options.seed = seed;
  options.threads = threads;
  const std::vector<hapfreq::LocusHwe> tests = translated([&] {
    const py::gil_scoped_release released;
    return hapfreq::hardyWeinberg(genotypes, options);
  });
  const auto n = static_cast<py::ssize_t>(tests.size());
  py::list locus, method;
  py::array_t<std::int64_t> typed(n), alleles(n);
  py::array_t<std::uint64_t> drawn(n);
  py::array_t<double> observed(n), expected(n), p(n);
  for (py::ssize_t k = 0; k < n; ++k) {
    const hapfreq::LocusHwe& t = tests[static_cast<std::size_t>(k)];
    locus.append(textOf(genotypes.locusNames()[static_cast<std::size_t>(t.locus)]));
    method.append(hapfreq::hweMethodName(t.method));
    typed.mutable_at(k) = t.typed;
    alleles.mutable_at(k) = t.alleles;
    observed.mutable_at(k) = t.observedHeterozygosity;
    expected.mutable_at(k) = t.expectedHeterozygosity;
    p.mutable_at(k) = t.pValue;
    drawn.mutable_at(k) = t.draws;
  }
  py::dict out;
  out["locus"] = locus;
  out["typed"] = typed;
  out["alleles"] = alleles;
  out["observed_het"] = observed;
  out["expected_het"] = expected;
  out["p_value"] = p;
  out["method"] = method;
  out["draws"] = drawn;
  return out;
}

std::string summaryJson(const hapfreq::Result& r) {
  std::string text;
  hapfreq::writeSummary(r, [&](std::string_view piece) { text.append(piece); }, hapfreq::SummaryContext{});
  return text;
}

std::string tableText(const hapfreq::Result& r, const std::string& which, double minShare) {
  std::string text;
  const hapfreq::TextSink sink = [&](std::string_view piece) { text.append(piece); };
  translated([&] {
    if (which == "haplotypes") {
      hapfreq::writeHaplotypeTable(r, sink);
    } else if (which == "pairs") {
      hapfreq::writePairTable(r, sink, minShare);
    } else if (which == "report") {
      hapfreq::writeReport(r, sink, minShare);
    } else if (which == "ld") {
      hapfreq::writeLinkageTable(r, sink);
    } else {
      throw py::value_error("table is haplotypes, pairs, ld or report, not '" + which + "'");
    }
  });
  return text;
}

py::dict bootstrapArrays(const hapfreq::Result& r, int replicates, const py::object& progress) {
  PythonCallbacks calls(progress);
  const hapfreq::Callbacks callbacks = calls.callbacks();
  const hapfreq::Bootstrap b =
      translated([&] { return calls.run([&] { return r.bootstrap(replicates, {}, callbacks); }); });
  const auto h = static_cast<py::ssize_t>(r.haplotypeCount());
  py::array_t<double> low(h), high(h), support(h);
  for (py::ssize_t k = 0; k < h; ++k) {
    const hapfreq::Interval ci = b.frequencyInterval(static_cast<std::size_t>(k));
    low.mutable_at(k) = ci.low;
    high.mutable_at(k) = ci.high;
    support.mutable_at(k) = b.support(static_cast<std::size_t>(k));
  }
  const std::vector<std::pair<hapfreq::Interval, hapfreq::Interval>> ld = b.linkageIntervals();
  const auto n = static_cast<py::ssize_t>(ld.size());
  py::array_t<double> dLow(n), dHigh(n), rLow(n), rHigh(n);
  for (py::ssize_t k = 0; k < n; ++k) {
    const auto& [d, r2] = ld[static_cast<std::size_t>(k)];
    dLow.mutable_at(k) = d.low;
    dHigh.mutable_at(k) = d.high;
    rLow.mutable_at(k) = r2.low;
    rHigh.mutable_at(k) = r2.high;
  }
  py::dict out;
  out["replicates"] = b.replicates();
  out["ci_low"] = low;
  out["ci_high"] = high;
  out["support"] = support;
  out["d_prime_low"] = dLow;
  out["d_prime_high"] = dHigh;
  out["r2_low"] = rLow;
  out["r2_high"] = rHigh;
  return out;
}

// The score test of `r` with a trait given per individual (NaN: left
// out) and covariates as an (individuals, k) array, or read from a table
// (`path` with its `column`), as the program's --trait options.
py::dict scoreFor(const hapfreq::Result& r, const py::object& values, const py::object& path, const std::string& column,
                  const py::object& covariates, const std::vector<std::string>& covariateNames,
                  const std::string& traitType, const std::string& effect, double minCount, int permutations,
                  std::uint64_t seed, int threads) {
  hapfreq::Trait trait;
  hapfreq::TraitType type = hapfreq::TraitType::Gaussian;
  if (traitType == "binomial") {
    type = hapfreq::TraitType::Binomial;
  } else if (traitType != "gaussian") {
    throw py::value_error("trait_type is gaussian or binomial, not '" + traitType + "'");
  }
  hapfreq::ScoreSettings settings;
  if (effect == "dominant") {
    settings.effect = hapfreq::HaploEffect::Dominant;
  } else if (effect == "recessive") {
    settings.effect = hapfreq::HaploEffect::Recessive;
  } else if (effect != "additive") {
    throw py::value_error("haplo_effect is additive, dominant or recessive, not '" + effect + "'");
  }
  settings.minCount = minCount;
  settings.permutations = permutations;
  settings.seed = seed;
  settings.threads = threads;
  if (!path.is_none()) {
    const std::string file = bytesOf(py::module_::import("os").attr("fspath")(path));
    hapfreq::TraitColumns columns{column, covariateNames, type};
    trait = translated([&] { return hapfreq::readTrait(file, columns, r.genotypes()); }, file);
  } else {
    const auto n = static_cast<py::ssize_t>(r.individuals());
    const py::array_t<double, py::array::c_style | py::array::forcecast> y(values);
    if (y.ndim() != 1 || y.shape(0) != n) {
      throw py::value_error("trait needs one value per individual (" + std::to_string(n) + ")");
    }
    trait.type = type;
    trait.name = column.empty() ? "trait" : column;
    trait.values.assign(y.data(), y.data() + n);
    trait.usable.assign(static_cast<std::size_t>(n), 1);
    if (!covariates.is_none()) {
      const py::array_t<double, py::array::c_style | py::array::forcecast> x(covariates);
      if (x.ndim() != 2 || x.shape(0) != n) throw py::value_error("covariates needs an array (individuals, k)");
      const auto k = static_cast<std::size_t>(x.shape(1));
      trait.covariateNames = covariateNames;
      for (std::size_t j = trait.covariateNames.size(); j < k; ++j) trait.covariateNames.push_back("x" + std::to_string(j + 1));
      if (trait.covariateNames.size() != k) throw py::value_error("covariate_names needs one name per column of covariates");
      trait.covariates.assign(x.data(), x.data() + n * static_cast<py::ssize_t>(k));
    }
    const std::size_t k = trait.covariateNames.size();
    for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
      bool missing = std::isnan(trait.values[i]);
      for (std::size_t j = 0; j < k; ++j) missing = missing || std::isnan(trait.covariates[i * k + j]);
      if (missing) {
        trait.usable[i] = 0;
        trait.values[i] = 0.0;
        for (std::size_t j = 0; j < k; ++j) trait.covariates[i * k + j] = 0.0;
      } else if (type == hapfreq::TraitType::Binomial && trait.values[i] != 0.0 && trait.values[i] != 1.0) {
        throw py::value_error("a binomial trait is coded 0 or 1; individual " + std::to_string(i) + " has " +
                              std::to_string(trait.values[i]));
      }
    }
  }
  PythonCallbacks calls{py::none()};
  const hapfreq::Callbacks callbacks = calls.callbacks();
  for (const std::string& line : trait.warnings) {
    if (PyErr_WarnEx(PyExc_UserWarning, ("hapfreq: " + line).c_str(), 1) != 0) throw py::error_already_set();
  }
  const hapfreq::ScoreTest t =
      translated([&] { return calls.run([&] { return hapfreq::scoreTest(r, trait, settings, callbacks); }); });
  const auto h = static_cast<py::ssize_t>(t.haplotypes.size());
  py::array_t<std::int64_t> rows(h);
  py::array_t<double> frequency(h), score(h), p(h), pPerm(h);
  for (py::ssize_t k = 0; k < h; ++k) {
    const hapfreq::HaplotypeScore& s = t.haplotypes[static_cast<std::size_t>(k)];
    rows.mutable_at(k) = static_cast<std::int64_t>(s.haplotype);
    frequency.mutable_at(k) = s.frequency;
    score.mutable_at(k) = s.score;
    p.mutable_at(k) = s.p;
    pPerm.mutable_at(k) = s.pPermutation;
  }
  py::dict out;
  out["global"] = t.global;
  out["df"] = t.df;
  out["p"] = t.p;
  out["individuals"] = t.individuals;
  out["max_score"] = t.maxScore;
  out["rare_haplotypes"] = t.rareHaplotypes;
  out["rare_frequency"] = t.rareFrequency;
  out["permutations"] = t.permutations;
  out["p_global_permutation"] = t.pGlobalPermutation;
  out["p_max_permutation"] = t.pMaxPermutation;
  out["haplotype"] = rows;
  out["frequency"] = frequency;
  out["score"] = score;
  out["p_haplotype"] = p;
  out["p_perm"] = pPerm;
  return out;
}

// The library's own time for `repeats` estimates of `genotypes`, without
// Python in between: the yardstick of what a call from Python adds.
double libraryEstimateSeconds(const hapfreq::Genotypes& genotypes, const hapfreq::Settings& settings, int repeats) {
  const py::gil_scoped_release released;
  const auto start = std::chrono::steady_clock::now();
  for (int k = 0; k < repeats; ++k) hapfreq::estimate(genotypes, settings);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / repeats;
}

}  // namespace

// The regression of a trait on a result's haplotypes: the trait a vector
// per individual (NaN leaves one out), the covariates a matrix
// (individuals, k); the fit as a dict of its summary and per-term arrays.
py::dict regressionOf(const hapfreq::Result& r, py::array_t<double, py::array::c_style | py::array::forcecast> values,
                      py::array_t<double, py::array::c_style | py::array::forcecast> covariates,
                      const std::vector<std::string>& covariateNames, const std::string& name, bool binomial,
                      const std::string& effect, double minFrequency) {
  hapfreq::Trait t;
  t.type = binomial ? hapfreq::TraitType::Binomial : hapfreq::TraitType::Gaussian;
  t.name = name;
  t.covariateNames = covariateNames;
  const auto n = static_cast<std::size_t>(values.size());
  const std::size_t k = covariateNames.size();
  if (values.ndim() != 1) throw py::value_error("the trait needs one value per individual (a 1-d array)");
  if (covariates.ndim() != 2 || static_cast<std::size_t>(covariates.shape(0)) != n ||
      static_cast<std::size_t>(covariates.shape(1)) != k) {
    throw py::value_error("the covariates need an array (individuals, covariates) with a name per column");
  }
  t.values.assign(values.data(), values.data() + n);
  t.covariates.assign(covariates.data(), covariates.data() + n * k);
  t.usable.assign(n, 1);
  for (std::size_t i = 0; i < n; ++i) {
    bool missing = std::isnan(t.values[i]);
    for (std::size_t j = 0; j < k; ++j) missing = missing || std::isnan(t.covariates[i * k + j]);
    if (missing) {
      t.usable[i] = 0;
      t.values[i] = 0.0;
      for (std::size_t j = 0; j < k; ++j) t.covariates[i * k + j] = 0.0;
    }
  }
  hapfreq::RegressionSettings settings;
  if (effect == "additive") settings.effect = hapfreq::HaploEffect::Additive;
  else if (effect == "dominant") settings.effect = hapfreq::HaploEffect::Dominant;
  else if (effect == "recessive") settings.effect = hapfreq::HaploEffect::Recessive;
  else throw py::value_error("effect needs additive, dominant or recessive, not '" + effect + "'");
  settings.minFrequency = minFrequency;
  const hapfreq::Regression fit = translated([&] { return hapfreq::regress(r, t, settings); });
  const std::size_t p = fit.coefficients.size();
  py::list terms, alleles;
  py::array_t<double> frequency(p), coefficient(p), se(p), z(p), pv(p), odds(p), low(p), high(p);
  for (std::size_t c = 0; c < p; ++c) {
    const hapfreq::RegressionCoefficient& x = fit.coefficients[c];
    terms.append(textOf(x.term));
    alleles.append(x.kind == hapfreq::RegressionCoefficient::Kind::Haplotype
                       ? py::object(textOf(hapfreq::joinedAlleles(r, x.haplotype)))
                       : py::object(py::none()));
    frequency.mutable_at(c) = x.frequency;
    coefficient.mutable_at(c) = x.coefficient;
    se.mutable_at(c) = x.se;
    z.mutable_at(c) = x.z;
    pv.mutable_at(c) = x.p;
    odds.mutable_at(c) = binomial ? x.oddsRatio : std::nan("");
    low.mutable_at(c) = binomial ? x.oddsRatioLow : std::nan("");
    high.mutable_at(c) = binomial ? x.oddsRatioHigh : std::nan("");
  }
  const std::string base = hapfreq::joinedAlleles(r, fit.base);
  py::dict out;
  out["term"] = terms;
  out["alleles"] = alleles;
  out["frequency"] = frequency;
  out["coefficient"] = coefficient;
  out["se"] = se;
  out["z"] = z;
  out["p"] = pv;
  out["or"] = odds;
  out["or_low"] = low;
  out["or_high"] = high;
  out["base"] = textOf(base);
  out["base_frequency"] = fit.baseFrequency;
  out["rare_haplotypes"] = fit.rare.size();
  out["log_likelihood"] = fit.logLikelihood;
  out["dispersion"] = fit.dispersion;
  out["iterations"] = fit.iterations;
  out["converged"] = fit.converged;
  out["individuals"] = fit.individuals;
  return out;
}

PYBIND11_MODULE(_hapfreq, m) {
  m.doc() = "The compiled core of hapfreq; use the hapfreq package, not this module.";
  m.attr("__version__") = hapfreq::version();
  m.attr("build_commit") = hapfreq::buildCommit();

  ExceptionTypes& types = exceptionTypes();
  types.error = py::reinterpret_steal<py::object>(
      PyErr_NewExceptionWithDoc("hapfreq.Error", "Every failure hapfreq itself reports.", PyExc_Exception, nullptr));
  types.inputError = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
      "hapfreq.InputError",
      "Genotypes that break their format. `file` and `line` name where, when the message names a file "
      "(and a line); either may be None.",
      types.error.ptr(), nullptr));
  types.capacityError = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
      "hapfreq.CapacityError", "The estimation would outgrow its memory budget (max_memory) or what a run can hold.",
      types.error.ptr(), nullptr));
  const py::tuple fileBases = py::make_tuple(types.error, py::reinterpret_borrow<py::object>(PyExc_OSError));
  types.fileError = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
      "hapfreq.FileError", "A file that cannot be opened or read.", fileBases.ptr(), nullptr));
  types.inputError.attr("file") = py::none();
  types.inputError.attr("line") = py::none();
  m.attr("Error") = types.error;
  m.attr("InputError") = types.inputError;
  m.attr("CapacityError") = types.capacityError;
  m.attr("FileError") = types.fileError;

  py::class_<hapfreq::Genotypes>(m, "Genotypes")
      .def_static("_read", &readGenotypes, py::arg("path"), py::arg("format") = py::none(),
                  py::arg("region") = py::none())
      .def(py::init(&genotypesFromMatrix), py::arg("matrix"), py::arg("loci") = py::none(),
           py::arg("alleles") = py::none(), py::arg("samples") = py::none())
      .def_property_readonly("individuals", &hapfreq::Genotypes::individuals)
      .def_property_readonly("loci", [](const hapfreq::Genotypes& g) { return textList(g.locusNames()); })
      .def_property_readonly("alleles",
                             [](const hapfreq::Genotypes& g) {
                               py::list out;
                               for (int l = 0; l < g.loci(); ++l) {
                                 py::list labels;
                                 for (int a = 1; a <= g.alleleCount(l); ++a) labels.append(textOf(g.alleleLabel(l, a)));
                                 out.append(labels);
                               }
                               return out;
                             })
      .def_property_readonly("samples",
                             [](const hapfreq::Genotypes& g) -> py::object {
                               if (g.sampleIds().empty()) return py::none();
                               return textList(g.sampleIds());
                             })
      .def_property_readonly("classes", &hapfreq::Genotypes::classCount)
      .def_property_readonly("format", [](const hapfreq::Genotypes& g) { return hapfreq::formatName(g.format()); })
      .def_property_readonly("warnings", [](const hapfreq::Genotypes& g) { return textList(g.warnings()); })
      .def("__repr__", [](const hapfreq::Genotypes& g) {
        return "<hapfreq.Genotypes: " + std::to_string(g.individuals()) + " individuals, " +
               std::to_string(g.loci()) + " loci>";
      });

  py::class_<hapfreq::Result>(m, "_Result")
      .def_property_readonly("haplotypes", &haplotypeMatrix)
      .def_property_readonly("frequencies", &frequencyVector)
      .def_property_readonly("labels", &labelMatrix)
      .def_property_readonly("pairs", &pairTable)
      .def_property_readonly("used",
                             [](const hapfreq::Result& r) {
                               py::array_t<bool> out(r.individuals());
                               for (int i = 0; i < r.individuals(); ++i) out.mutable_at(i) = r.used(static_cast<std::size_t>(i));
                               return out;
                             })
      .def_property_readonly("log_likelihood", &hapfreq::Result::logLikelihood)
      .def_property_readonly("genotypes", &hapfreq::Result::genotypes)
      .def_property_readonly("settings", &hapfreq::Result::settings)
      .def_property_readonly("warnings", [](const hapfreq::Result& r) { return textList(r.warnings()); })
      .def_property_readonly("em_seconds", [](const hapfreq::Result& r) { return r.statistics().emSeconds; })
      .def("_summary_json", &summaryJson)
      .def("_table", &tableText, py::arg("which"), py::arg("min_share") = 0.1)
      .def("_linkage", &linkageTable)
      .def("_bootstrap", &bootstrapArrays, py::arg("replicates"), py::arg("progress") = py::none());

  m.def("_settings", &settingsOf, py::arg("best"), py::arg("missing"), py::arg("max_iter"), py::arg("tol"),
        py::arg("min_freq"), py::arg("starts"), py::arg("seed"), py::arg("threads"), py::arg("max_memory"));
  py::class_<hapfreq::Settings>(m, "_Settings")
      .def_readonly("seed", &hapfreq::Settings::seed)
      .def("_with_seed",
           [](hapfreq::Settings s, const py::object& seed) {
             translated([&] { s.set("seed", py::str(seed).cast<std::string>()); });
             return s;
           })
      // Any knob by the program's name for it, as Settings::set takes it.
      .def("_with_setting",
           [](hapfreq::Settings s, const std::string& name, const std::string& value) {
             translated([&] { s.set(name, value); });
             return s;
           })
      .def("__eq__", [](const hapfreq::Settings& a, const hapfreq::Settings& b) { return a == b; });
  m.def("_library_estimate_seconds", &libraryEstimateSeconds, py::arg("genotypes"), py::arg("settings"),
        py::arg("repeats"));
  m.def("_glm", &regressionOf, py::arg("result"), py::arg("values"), py::arg("covariates"), py::arg("covariate_names"),
        py::arg("name"), py::arg("binomial"), py::arg("effect"), py::arg("min_frequency"));
  m.def("_score", &scoreFor, py::arg("result"), py::arg("values"), py::arg("path"), py::arg("column"),
        py::arg("covariates"), py::arg("covariate_names"), py::arg("trait_type"), py::arg("haplo_effect"),
        py::arg("min_count"), py::arg("permutations"), py::arg("seed"), py::arg("threads"));
  m.def("_estimate", &estimateFor, py::arg("genotypes"), py::arg("settings"), py::arg("progress") = py::none());
  m.def("_compare_populations", &populationsFor, py::arg("genotypes"), py::arg("populations"), py::arg("settings"),
        py::arg("permutations"), py::arg("progress") = py::none());
  m.def("_hwe", &hweColumns, py::arg("genotypes"), py::arg("draws"), py::arg("seed"), py::arg("threads"));
  m.def("_pairwise_linkage", &pairwiseLinkageTable, py::arg("genotypes"), py::arg("settings"));
  m.def("_phase_file", &phaseFileFor, py::arg("genotypes"), py::arg("path"), py::arg("settings"),
        py::arg("unknown_alleles"), py::arg("progress") = py::none());
  m.def("_phase_table", &phaseTableFor, py::arg("genotypes"), py::arg("haplotypes"), py::arg("frequencies"),
        py::arg("settings"), py::arg("progress") = py::none());
}
