// The archive reader processes of a run: archives are read and their member's text digested by a
// few helper processes (the program varnock-archive-reader), never by this process. The run
// opens each archive itself and passes the descriptor; a reader has no privileges, no file it
// could open, no network, a memory cap and a CPU cap (see the reader program), so an archive
// that is hostile, or a fault of the library that parses it, harms nothing but that reader.
//
// The readers are started with the first read and kept for the run; one that crashes, exceeds a
// cap or misses the deadline of an archive is replaced, and that archive's outcome says why
// (ArchiveReason::kTooLarge or kReaderFailed). Everything here runs on the calling thread:
// the readers work meanwhile, and a wait is the wait for one answer.
//
// The reads submitted are sent a request of several archives at a time, which wakes a reader
// once for them all; it answers them together once it is through. A reader that fails within a
// request of several has not said which archive it was on: the archives of that request it did
// not answer are each read again, alone, by its replacement, and the one that fails alone gets
// the reason (a hang thus costs two deadlines, a crash two crashes).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/files/archive_member.h"

namespace varnock::platform {

using ArchiveReadTicket = uint64_t;

// The number of readers: as many as the cores the process may use, at most 8.
int ArchiveReaderCount();

// The archives of one request to a reader, at most: a reader is woken once for them and answers
// them together, where one request an archive cost a wake-up of the reader and one of the run for
// each file. The reads submitted fill one reader's request before the next reader's.
constexpr std::size_t kArchiveReadsPerRequest = 16;

// Whether another read may be submitted now without the reads in flight passing their bound (a
// few requests per reader, so that the descriptors held stay few): there is room in the request
// being gathered, or for a whole request more.
bool ArchiveReadsHaveRoom();

// Queues the read of the archive open as `fd` (taken: closed once its answer is in), of
// `size_bytes`, looking for `names` (the best first), its text digested by the readers' digest
// number `digest` (0: none). It is sent with the request it joins once that is full, at
// SendArchiveReads, or when its outcome is awaited. The readers are started when none runs.
ArchiveReadTicket SubmitArchiveRead(int fd, int64_t size_bytes,
                                    std::span<const std::string_view> names, uint32_t digest);

// Starts every reader that does not run, so that they make themselves ready while the run does
// other work before its first read; one that cannot be started is started again by the first read
// that goes to it (which then tells the failure).
void StartArchiveReaders();

// Sends the reads queued and not sent yet (for the end of a round of submits).
void SendArchiveReads();
// The same for the readers only that have no request sent and unanswered, which would wait idle
// otherwise; the others' requests being gathered wait for more archives (for a round of submits
// that more archives will follow soon).
void SendArchiveReadsToIdleReaders();

// The outcome of a read submitted, waiting for it as long as its reader works on it (within the
// deadline). A call of the host's to the readers that fails gives kHostError (kIoError): the run
// cannot read archives; a shortage of memory there is the memory guard's end.
ArchiveMemberResult AwaitArchiveRead(ArchiveReadTicket ticket);

// Ends every reader (killed, waited for) and drops every read in flight; a later read starts them
// anew. For the end of the run.
void StopArchiveReaders();

// The same for a signal handler or the memory guard: the readers are killed, nothing else (no
// allocation, no wait).
void KillArchiveReadersFromSignal();

// For tests: the reader program (by default found as ArchiveReaderProgram says) and the deadline
// of one archive (by default 30 seconds); the way the last reader that did not end by itself
// ended (the signal, 0 for an exit, and the exit status).
void SetArchiveReaderProgram(std::string path);
void SetArchiveReaderDeadline(int milliseconds);
struct ArchiveReaderEnd {
  int signal_number = 0;
  int exit_status = 0;
};
ArchiveReaderEnd LastFailedArchiveReaderEnd();
// The pid of reader `index` (of ArchiveReaderCount()), 0 when it does not run.
int ArchiveReaderPid(int index);

// Where the reader program is: $VARNOCK_ARCHIVE_READER when set, else varnock-archive-reader
// beside this program, else in ../libexec/varnock/ from this program's folder (the package's
// place).
std::string ArchiveReaderProgram();

// The exit statuses of a reader: a clean end, and the end of one that ran out of its memory (the
// library's own end when it cannot allocate is status 1, counted the same).
constexpr int kArchiveReaderExitDone = 0;
constexpr int kArchiveReaderExitOutOfMemory = 3;
// A reader that could not make itself safe before reading anything; one that could not be started
// (the program could not be run, or its libraries not loaded).
constexpr int kArchiveReaderExitUnsafe = 4;
constexpr int kArchiveReaderExitNotStarted = 127;
// A reader's memory cap (RLIMIT_AS), set before it starts, whatever the run's own limit is (none in
// a sanitizer's build, which reserves far more address space).
#ifdef VARNOCK_SANITIZED_BUILD
constexpr uint64_t kArchiveReaderMemoryBytes = ~0ull;
#else
constexpr uint64_t kArchiveReaderMemoryBytes = 64ull * 1024 * 1024;
#endif

}  // namespace varnock::platform
