#include "import/unit_lineReadAhead.h"

#include <pthread.h>

#include <algorithm>
#include <system_error>

namespace qdat {

namespace {

// Waking a waiting thread is dear on a virtual machine: a batch is large enough to make that
// rare, and small enough that the batches in flight stay in the processors' caches.
constexpr size_t cLinesPerBatch = 256;
constexpr size_t cBytesPerBatch = size_t{256} << 10;
// A line up to this long is moved out of the roomy buffer it was read into, into one of its
// own size: most lines of a survey are short, and the slot's buffer would otherwise keep the
// longest line's worth.
constexpr size_t cShortLine = 512;
// A buffer that once held a very long line goes back to the system, or the batches would keep
// many such lines' worth of memory to the end.
constexpr size_t cLargeBuffer = size_t{64} << 10;

size_t bytesOf(const std::string& text) { return text.capacity(); }
size_t bytesOf(const std::vector<float>& elements) { return elements.capacity() * sizeof(float); }

// Never allocates: a spare that finds no room is freed instead.
template <class TBuffer>
void keepSpare(std::vector<TBuffer>& spares, TBuffer& buffer) {
    if (bytesOf(buffer) <= cLargeBuffer && spares.size() < spares.capacity())
        spares.push_back(std::move(buffer));
    else
        TBuffer().swap(buffer);
}

// A spare into an empty buffer, if there is one.
template <class TBuffer>
void takeSpare(std::vector<TBuffer>& spares, TBuffer& buffer) {
    if (spares.empty()) return;
    buffer.swap(spares.back());
    spares.pop_back();
}

// The buffer goes to the spares of its own kind for one of the kind wanted, if there is one.
template <class TBuffer>
void trade(std::vector<TBuffer>& wanted, std::vector<TBuffer>& own, TBuffer& buffer) {
    if (wanted.empty()) return;
    keepSpare(own, buffer);
    takeSpare(wanted, buffer);
}

}  // namespace

TLineReadAhead::TLineReadAhead(TTextReader& reader, TLinePreparation preparation, unsigned workers)
    : reader_(reader), preparation_(preparation), buffersByKind_(workers > 0) {
    // Two batches per worker keep every worker busy while the importer takes a third.
    const size_t batchCount = 2 * static_cast<size_t>(workers) + 1;
    for (size_t i = 0; i < batchCount; ++i) {
        batches_.push_back(std::make_unique<TBatch>());
        TBatch& batch = *batches_.back();
        batch.lines.resize(cLinesPerBatch);
        // A batch holds no more buffers than lines, and one being replaced.
        batch.spare.longTexts.reserve(cLinesPerBatch + 1);
        batch.spare.shortTexts.reserve(cLinesPerBatch + 1);
        if (preparation == TLinePreparation::lpRead) batch.spare.elements.reserve(cLinesPerBatch + 1);
        free_.push_back(batches_.back().get());
    }
    // Reserved now, so that no thread can fail to hand a batch over.
    ready_.reserve(batchCount);
    workers_.reserve(workers);
    for (unsigned i = 0; i < workers; ++i) {
        try {
            workers_.emplace_back([this] { work(); });
        } catch (const std::exception&) {
            break;  // the ones started, or none: next() then reads for itself
        }
    }
}

TLineReadAhead::~TLineReadAhead() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    freed_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

void TLineReadAhead::work() {
    pthread_setname_np(pthread_self(), "qdat-lines");  // for profilers and debuggers
    for (;;) {
        TBatch* batch = nullptr;
        {
            std::lock_guard readLock(readerMutex_);
            {
                std::unique_lock lock(mutex_);
                freed_.wait(lock, [&] { return stop_ || readerDone_ || !free_.empty(); });
                if (stop_ || readerDone_) return;
                batch = free_.back();
                free_.pop_back();
                batch->sequence = nextSequence_++;
            }
            fill(*batch);
        }
        prepare(*batch);
        {
            std::lock_guard lock(mutex_);
            ready_.push_back(batch);
        }
        readied_.notify_all();
    }
}

void TLineReadAhead::fill(TBatch& batch) {
    batch.count = 0;
    batch.last = false;
    batch.error = nullptr;
    size_t bytes = 0;
    try {
        while (batch.count < batch.lines.size() && bytes < cBytesPerBatch) {
            TPreparedLine& line = batch.lines[batch.count];
            if (!readInto(batch, line)) {
                batch.last = true;
                break;
            }
            line.position = reader_.position();
            line.end = reader_.lineEnd();
            bytes += line.text.size();
            ++batch.count;
        }
    } catch (...) {
        batch.error = std::current_exception();
        batch.last = true;
    }
    if (batch.last) {
        std::lock_guard lock(mutex_);
        readerDone_ = true;
    }
}

// A line that the reader shows to be short goes to a short buffer, any other to a long one;
// one that turns out short all the same moves to a short buffer.
bool TLineReadAhead::readInto(TBatch& batch, TPreparedLine& line) {
    TSpareBuffers& spare = batch.spare;
    std::string& text = line.text;
    if (bytesOf(text) > cLargeBuffer) std::string().swap(text);
    if (!buffersByKind_) return reader_.readLine(text);
    const bool hasLong = text.capacity() > cShortLine;
    const bool shortNext = reader_.nextLineEndsWithin(cShortLine);
    if (shortNext && hasLong)
        trade(spare.shortTexts, spare.longTexts, text);
    else if (!shortNext && !hasLong)
        trade(spare.longTexts, spare.shortTexts, text);
    if (!reader_.readLine(text)) return false;
    if (text.size() <= cShortLine && text.capacity() > cShortLine) {
        std::string fitting;
        takeSpare(spare.shortTexts, fitting);
        fitting.assign(text);
        text.swap(fitting);
        keepSpare(spare.longTexts, fitting);
    }
    return true;
}

void TLineReadAhead::prepare(TBatch& batch) const {
    for (size_t i = 0; i < batch.count; ++i) prepareLine(batch.lines[i], preparation_, batch.spare);
}

// Only lines with arrays keep an elements buffer: the others give theirs to the next one.
void TLineReadAhead::prepareLine(TPreparedLine& line, TLinePreparation preparation, TSpareBuffers& spare) {
    constexpr size_t largeMembers = cLargeBuffer / sizeof(TOrdinaryMeasurement::TMember);
    line.ordinary = false;
    if (line.text.empty() || preparation == TLinePreparation::lpNone) return;
    try {
        if (preparation == TLinePreparation::lpScan) {
            line.ordinary = scanOrdinaryMeasurement(line.text, line.parts.eId);
            return;
        }
        std::vector<float>& elements = line.parts.elements;
        if (bytesOf(elements) > cLargeBuffer) std::vector<float>().swap(elements);
        // A short line holds few channels if any: it makes do without a spare.
        if (elements.capacity() == 0 && line.text.size() > cShortLine) takeSpare(spare.elements, elements);
        if (line.parts.members.capacity() > largeMembers) std::vector<TOrdinaryMeasurement::TMember>().swap(line.parts.members);
        line.ordinary = readOrdinaryMeasurement(line.text, line.parts);
        if ((!line.ordinary || elements.empty()) && elements.capacity() != 0) {
            elements.clear();
            keepSpare(spare.elements, elements);
        }
    } catch (const std::exception&) {
        line.ordinary = false;  // out of memory: the importer takes the line the general way
    }
}

TLineReadAhead::TBatch* TLineReadAhead::takeReady() {
    if (workers_.empty()) {
        TBatch* batch = free_.back();
        free_.pop_back();
        fill(*batch);
        prepare(*batch);
        return batch;
    }
    std::unique_lock lock(mutex_);
    TBatch* found = nullptr;
    readied_.wait(lock, [&] {
        const auto it = std::find_if(ready_.begin(), ready_.end(),
                                     [&](const TBatch* batch) { return batch->sequence == wanted_; });
        if (it == ready_.end()) return false;
        found = *it;
        ready_.erase(it);
        return true;
    });
    ++wanted_;
    return found;
}

void TLineReadAhead::recycle(TBatch* batch) {
    {
        std::lock_guard lock(mutex_);
        free_.push_back(batch);
    }
    freed_.notify_one();
}

TPreparedLine* TLineReadAhead::next() {
    for (;;) {
        if (current_ != nullptr) {
            if (position_ < current_->count) return &current_->lines[position_++];
            if (current_->error) std::rethrow_exception(current_->error);
            if (current_->last) return nullptr;
            recycle(current_);
        }
        current_ = takeReady();
        position_ = 0;
    }
}

}  // namespace qdat
