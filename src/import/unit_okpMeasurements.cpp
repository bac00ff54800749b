#include "import/unit_okpMeasurements.h"

#include <algorithm>
#include <limits>
#include <span>

#include "import/unit_importerJSON.h"
#include "platform/platform_error.h"
#include "platform/platform_json.h"
#include "platform/platform_jsonNumber.h"

namespace qdat {

namespace {

// Waking a waiting thread is dear on a virtual machine: a batch is large enough to make that
// rare, and small enough that the batches in flight stay in the processors' caches.
constexpr size_t cBytesPerBatch = size_t{256} << 10;
constexpr size_t cRecordsPerBatch = 512;
constexpr size_t cKeptTextBytes = size_t{1} << 20;

bool fitsInteger(int64_t value) {
    return value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max();
}

// Measurement records in the writer's own bytes, read straight from their text:
//   {"id":I,"vT":T,"data":[{"id":J,"s":S,"q":Q,"v":V},...]}
// where the ids and "s" may be left out as the writer leaves them out, and V is a number or an
// array of numbers. Numbers are taken as the value tree takes them from their text. Any other
// form, and any reference to a set or quantity the file does not have, is left to the value
// tree. The record's closing brace ends every run of digits.
class TWriterForm {
public:
    // `dataCount`: the data records of the last measurement read, which the next one most
    // likely has as well; updated.
    TWriterForm(std::string_view text, TOKPRecordLists lists, std::vector<float>& scratch, size_t& dataCount)
        : p_(text.data()), end_(text.data() + text.size()), lists_(lists), scratch_(scratch), dataCount_(dataCount) {}

    std::unique_ptr<TRecordMeasurement> read() {
        if (p_ == end_ || end_[-1] != '}') return nullptr;
        int64_t id = -1, vT;
        if (!literal("{") || !optionalMember("\"id\":", id) || !literal("\"vT\":") || !integer(vT) ||
            !literal(",\"data\":[") || !fitsInteger(id))
            return nullptr;
        auto measurement = std::make_unique<TRecordMeasurement>(millisecondsToDayNumber(vT));
        measurement->id = static_cast<int32_t>(id);
        measurement->data.reserve(dataCount_);
        if (!literal("]")) {
            do {
                if (!data(*measurement)) return nullptr;
            } while (literal(","));
            if (!literal("]")) return nullptr;
        }
        if (!literal("}") || p_ != end_) return nullptr;
        dataCount_ = measurement->data.size();
        return measurement;
    }

private:
    bool literal(std::string_view text) {
        if (static_cast<size_t>(end_ - p_) < text.size() || text != std::string_view(p_, text.size())) return false;
        p_ += text.size();
        return true;
    }

    static bool isDigit(char c) { return static_cast<unsigned char>(c - '0') <= 9; }

    // A number token at p_, and p_ past it.
    bool token(TJSONNumberToken& t) {
        const char* const after = scanTerminatedJSONNumber(p_, t);
        if (after == nullptr) return false;
        p_ = after;
        return true;
    }

    bool integer(int64_t& value) {
        TJSONNumberToken t;
        if (!token(t)) return false;
        const std::optional<int64_t> whole = integerOfJSONNumber<int64_t>(t);
        if (!whole) return false;
        value = *whole;
        return true;
    }

    // `key` then an integer then a comma, or nothing of it.
    bool optionalMember(std::string_view key, int64_t& value) {
        return !literal(key) || (integer(value) && literal(","));
    }

    // A value as the value tree takes it from its text; beyond the range, the value tree judges.
    bool number(double& value) {
        TJSONNumberToken t;
        return token(t) && doubleOfJSONNumber(t, value);
    }

    bool number(float& value) {
        TJSONNumberToken t;
        return token(t) && singleOfJSONNumber(t, value);
    }

    bool data(TRecordMeasurement& measurement) {
        int64_t id = -1, s = -1, q;
        const bool hasId = literal("{\"id\":");
        if (!hasId && !literal("{")) return false;
        if (hasId && (!integer(id) || !literal(",") || !fitsInteger(id))) return false;
        const bool hasSet = literal("\"s\":");
        if (hasSet && (!integer(s) || !literal(","))) return false;
        if (!literal("\"q\":") || !integer(q) || !literal(",\"v\":")) return false;
        TRecordQuantity* const quantity =
            q >= 0 && static_cast<uint64_t>(q) < lists_.quantities.size() ? lists_.quantities[q] : nullptr;
        TRecordSet* const set =
            hasSet && s >= 0 && static_cast<uint64_t>(s) < lists_.sets.size() ? lists_.sets[s] : nullptr;
        if (quantity == nullptr || (hasSet && set == nullptr)) return false;
        std::unique_ptr<TRecordData> record;
        if (literal("[")) {
            size_t elementCount;
            if (!elements(elementCount)) return false;
            record = std::make_unique<TRecordDataArray>(std::span<const float>(scratch_.data(), elementCount), quantity, set);
        } else {
            double value;
            if (!number(value)) return false;
            record = std::make_unique<TRecordData>(quantity, set, value);
        }
        record->id = static_cast<int32_t>(id);
        measurement.data.push_back(std::move(record));
        return literal("}");
    }

    // The elements after the opening bracket, with the closing one, into `scratch_`, which is
    // sized once for the longest array allowed so that no element needs a capacity check.
    bool elements(size_t& elementCount) {
        constexpr size_t cMaxElements = std::numeric_limits<uint16_t>::max();
        if (scratch_.size() < cMaxElements) scratch_.resize(cMaxElements);
        float* const first = scratch_.data();
        float* out = first;
        elementCount = 0;
        if (literal("]")) return true;
        for (;;) {
            if (out == first + cMaxElements || (!count(*out) && !number(*out))) return false;
            ++out;
            const char separator = *p_++;  // the closing brace is still ahead
            if (separator == ']') break;
            if (separator != ',') return false;
        }
        elementCount = static_cast<size_t>(out - first);
        return true;
    }

    // A spectrum channel's usual form, 0 to 999999 without sign, fraction or leading zero,
    // read in one pass; anything else is left to `number`, which gives the same value. (Eight
    // bytes at once through multiplications measured slower than this loop.)
    bool count(float& value) {
        const char* q = p_;
        uint32_t magnitude = static_cast<uint32_t>(static_cast<unsigned char>(*q) - '0');
        if (magnitude > 9) return false;
        ++q;
        if (magnitude != 0)
            for (int more = 0; more < 5 && isDigit(*q); ++more) magnitude = magnitude * 10 + static_cast<uint32_t>(*q++ - '0');
        if (*q != ',' && *q != ']') return false;
        value = singleOfWholeNumber(false, magnitude);
        p_ = q;
        return true;
    }

    const char* p_;
    const char* end_;
    TOKPRecordLists lists_;
    std::vector<float>& scratch_;
    size_t& dataCount_;
};

[[noreturn]] void throwNotFound(const char* what, int64_t position) {
    throw EQdatError(std::string(what) + " " + std::to_string(position) + " not found");
}

}  // namespace

// --- One record ------------------------------------------------------------------------------

std::unique_ptr<TRecordMeasurement> TOKPMeasurementParser::parse(std::string_view text) {
    if (fastPath_)
        if (auto measurement = TWriterForm(text, lists_, scratch_, dataCount_).read()) return measurement;
    const std::optional<TJSONValue> value = parser_.value(text);
    if (!value) throw EQdatError("Invalid data");
    return general(*value);
}

TRecordQuantity* TOKPMeasurementParser::quantityAt(int64_t position) const {
    return position >= 0 && static_cast<uint64_t>(position) < lists_.quantities.size() ? lists_.quantities[position]
                                                                                       : nullptr;
}

TRecordSet* TOKPMeasurementParser::setAt(int64_t position) const {
    return position >= 0 && static_cast<uint64_t>(position) < lists_.sets.size() ? lists_.sets[position] : nullptr;
}

std::unique_ptr<TRecordMeasurement> TOKPMeasurementParser::general(const TJSONValue& value) const {
    auto measurement = createFromJSON<TRecordMeasurement>(value);
    const TJSONValue& data = readRequired(value, "data");
    if (!data.isArray())
        throw EQdatError(std::string("Conversion from ") + data.typeName() + " to TJSONArray is not supported");
    for (const TJSONValue& element : data.elements()) {
        const TJSONValue& v = readRequired(element, "v");
        const int32_t q = readInteger(element, "q", -1);
        const TJSONValue* s = element.find("s");
        const bool hasSet = s != nullptr && !s->isNull();
        const int32_t setPosition = hasSet ? s->asInteger() : -1;
        std::unique_ptr<TRecordData> record =
            v.isArray() ? createFromJSON<TRecordDataArray>(element) : createFromJSON<TRecordData>(element);
        record->quantity = quantityAt(q);
        if (record->quantity == nullptr) throwNotFound("Quantity", q);
        if (hasSet && (record->dSet = setAt(setPosition)) == nullptr) throwNotFound("Set", setPosition);
        measurement->data.push_back(std::move(record));
    }
    return measurement;
}

// --- Records read ahead ----------------------------------------------------------------------

namespace {

// Two batches per worker keep every worker busy while the reader fills a third.
size_t batchCount(unsigned workers) { return 2 * static_cast<size_t>(workers) + 1; }

}  // namespace

TOKPMeasurementReadAhead::TOKPMeasurementReadAhead(TOKPRecordLists lists, unsigned workers, bool fastPath)
    : lists_(lists),
      fastPath_(fastPath),
      parser_(lists, fastPath),
      threaded_(workers > 0),
      parsers_(workers + 1),
      pipeline_(threaded_ ? batchCount(workers) : 0, workers,
                {.read = {},
                 .prepare =
                     [this](size_t slot, unsigned worker) {
                         TBatch& batch = *batches_[slot];
                         std::unique_ptr<TOKPMeasurementParser>& parser = parsers_[worker];
                         try {
                             if (!parser) parser = std::make_unique<TOKPMeasurementParser>(lists_, fastPath_);
                         } catch (const std::exception& e) {
                             batch.failure = TFailure{e.what(), batch.lines.front()};
                             return;
                         }
                         read(*parser, batch);
                     },
                 .threadName = "qdat-okp"}) {
    if (!threaded_) return;
    for (size_t i = 0; i < batchCount(workers); ++i) batches_.push_back(std::make_unique<TBatch>());
}

TOKPMeasurementReadAhead::~TOKPMeasurementReadAhead() = default;

void TOKPMeasurementReadAhead::read(TOKPMeasurementParser& parser, TBatch& batch) {
    size_t start = 0;
    for (size_t i = 0; i < batch.ends.size(); ++i) {
        try {
            batch.measurements.push_back(parser.parse(std::string_view(batch.texts).substr(start, batch.ends[i] - start)));
        } catch (const std::exception& e) {
            batch.failure = TFailure{e.what(), batch.lines[i]};
            return;
        }
        start = batch.ends[i];
    }
}

bool TOKPMeasurementReadAhead::add(std::string_view text, uint32_t line, TMeasurementList& out) {
    if (failure_) return false;
    if (!threaded_) {
        try {
            out.push_back(parser_.parse(text));
        } catch (const std::exception& e) {
            failure_ = TFailure{e.what(), line};
            return false;
        }
        return true;
    }
    while (!filling_ && !(filling_ = pipeline_.freeSlot()))
        if (!collect(out, true)) return false;  // every batch in flight: wait for the next one
    TBatch& batch = *batches_[*filling_];
    batch.texts.append(text);
    batch.ends.push_back(batch.texts.size());
    batch.lines.push_back(line);
    if (batch.texts.size() >= cBytesPerBatch || batch.ends.size() >= cRecordsPerBatch) submit();
    return collect(out, false);
}

bool TOKPMeasurementReadAhead::finish(TMeasurementList& out) {
    if (failure_) return false;
    if (!threaded_) return true;
    submit();
    return collect(out, true, true);
}

void TOKPMeasurementReadAhead::submit() {
    if (!filling_) return;
    pipeline_.submit(*filling_);
    filling_.reset();
}

// Takes the batches done in order; with `waitForNext` it first waits for the next one, with
// `waitForAll` for every one in flight.
bool TOKPMeasurementReadAhead::collect(TMeasurementList& out, bool waitForNext, bool waitForAll) {
    for (bool wait = waitForNext;; wait = waitForAll) {
        const std::optional<size_t> slot = pipeline_.take(wait);
        if (!slot) return true;
        const bool ok = take(*batches_[*slot], out);
        pipeline_.release(*slot);
        if (!ok) return false;
    }
}

// Hands the batch's measurements on and empties it for the next records.
bool TOKPMeasurementReadAhead::take(TBatch& batch, TMeasurementList& out) {
    for (auto& measurement : batch.measurements) out.push_back(std::move(measurement));
    batch.measurements.clear();
    batch.ends.clear();
    batch.lines.clear();
    batch.texts.clear();
    if (batch.texts.capacity() > cKeptTextBytes) std::string().swap(batch.texts);
    if (batch.failure) failure_ = std::move(batch.failure);
    batch.failure.reset();
    return !failure_;
}

}  // namespace qdat
