// The recording tune player (see tune_player.h). The record lives in a fixed
// ring so recording never allocates; only the newest kTuneRecords calls stay.
#include <mutex>

#include "platform/tune_player.h"

namespace vok::platform {

namespace {

constexpr int kTuneRecords = 64;

// A fixed ring of the newest kTuneRecords calls and the next handle, both guarded by `lock`.
struct TuneLog {
    std::mutex lock;
    TuneRecord records[kTuneRecords];
    int count;  // total recorded since the last clear
    uintptr_t nextHandle = 1;
};

TuneLog& tuneLog() {
    static TuneLog log;
    return log;
}

void record(const TuneRecord& entry) {
    TuneLog& log = tuneLog();
    std::lock_guard<std::mutex> guard(log.lock);
    // Indexes by count modulo 64, so the 65th call overwrites the first.
    log.records[log.count % kTuneRecords] = entry;
    log.count++;
}

} // namespace

// Nothing is played; the call is only recorded under a fresh handle.
uintptr_t playTune(const uint8_t* bytes, int32_t length, int format, bool loop) {
    uintptr_t handle;
    {
        TuneLog& log = tuneLog();
        std::lock_guard<std::mutex> guard(log.lock);
        handle = log.nextHandle++;
        // Skipping 0 on wraparound keeps every handle nonzero.
        if (log.nextHandle == 0) log.nextHandle = 1;
    }
    record(TuneRecord{TuneCall::Play, handle, bytes, length, format, loop});
    return handle;
}

void stopTune(uintptr_t handle) { record(TuneRecord{TuneCall::Stop, handle, nullptr, 0, 0, false}); }
void pauseTune(uintptr_t handle) { record(TuneRecord{TuneCall::Pause, handle, nullptr, 0, 0, false}); }
void resumeTune(uintptr_t handle) { record(TuneRecord{TuneCall::Resume, handle, nullptr, 0, 0, false}); }

int tuneRecordCount() {
    TuneLog& log = tuneLog();
    std::lock_guard<std::mutex> guard(log.lock);
    return log.count < kTuneRecords ? log.count : kTuneRecords;
}

const TuneRecord* tuneRecord(int index) {
    TuneLog& log = tuneLog();
    std::lock_guard<std::mutex> guard(log.lock);
    int kept = log.count < kTuneRecords ? log.count : kTuneRecords;
    if (index < 0 || index >= kept) return nullptr;
    // With 70 calls recorded, first is 6 and index 0 reads slot 6, the oldest of the 64 kept.
    int first = log.count - kept;
    return &log.records[(first + index) % kTuneRecords];
}

void clearTuneRecords() {
    TuneLog& log = tuneLog();
    std::lock_guard<std::mutex> guard(log.lock);
    // Resets the count only; handle numbering goes on.
    log.count = 0;
}

} // namespace vok::platform
