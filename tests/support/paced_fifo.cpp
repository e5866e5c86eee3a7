/*
 * Works the far end of a FIFO from one thread, slowly, until the test releases it. The constructor
 * makes the FIFO and starts feed_all or drain_all; both pause between pieces and stop in
 * wait_while until released_ is set. The test steers the thread through two atomic flags.
 */
#include "paced_fifo.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace {

constexpr std::size_t PIECE = 1 << 20;

// Writes count bytes to descriptor; false when the reader has gone.
bool write_all(int descriptor, const char *bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t put = write(descriptor, bytes, count);
        if (put <= 0) {
            return false;
        }
        bytes += put;
        count -= static_cast<std::size_t>(put);
    }
    return true;
}

}  // namespace

void pause_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

paced_fifo::paced_fifo(const std::string &path, bool feed, const std::string &bytes) : path_(path) {
    signal(SIGPIPE, SIG_IGN);  // a reader that goes must not end the test
    if (mkfifo(path.c_str(), 0600) != 0) {
        throw std::runtime_error("mkfifo " + path);
    }
    // The thread takes its own copy of bytes, as it outlives the caller's argument.
    thread_ = std::thread([this, feed, bytes] { feed ? feed_all(bytes) : drain_all(); });
}

paced_fifo::~paced_fifo() {
    released_ = true;
    abandoned_ = true;
    // A drain still waiting in its open for the program meets this writer instead.
    const int unblock = open(path_.c_str(), O_WRONLY | O_NONBLOCK);
    thread_.join();
    if (unblock >= 0) {
        close(unblock);
    }
}

void paced_fifo::let_go() {
    released_ = true;
}

void paced_fifo::wait_while(bool held) const {
    while (held && !released_) {
        pause_ms(10);
    }
}

void paced_fifo::feed_all(const std::string &bytes) {
    int fifo;
    // A non-blocking open fails while no reader has the FIFO, so the loop can notice abandoned_.
    while ((fifo = open(path_.c_str(), O_WRONLY | O_NONBLOCK)) < 0 && !abandoned_) {
        pause_ms(5);
    }
    if (fifo < 0) {
        return;
    }
    // Back to blocking writes: a full pipe would otherwise fail the write and end the feed.
    fcntl(fifo, F_SETFL, 0);
    for (std::size_t done = 0; done < bytes.size();) {
        // Of 2.5 MiB, two pieces go out and the last half waits; input of at most one piece is
        // held back whole.
        wait_while(bytes.size() - done <= PIECE);
        const std::size_t count = std::min(PIECE, bytes.size() - done);
        if (!write_all(fifo, bytes.data() + done, count)) {
            break;
        }
        done += count;
        pause_ms(released_ ? 0 : 40);
    }
    close(fifo);
}

void paced_fifo::drain_all() {
    const int fifo = open(path_.c_str(), O_RDONLY);
    if (fifo < 0) {
        return;
    }
    std::string buffer(PIECE, '\0');
    std::size_t done = 0;
    for (ssize_t got; (got = read(fifo, buffer.data(), buffer.size())) > 0;) {
        done += static_cast<std::size_t>(got);
        // From 8 MiB on the drain stops reading, so the pipe fills and the program's writes block;
        // a shorter output is only slowed.
        wait_while(done >= 8 * PIECE);
        pause_ms(released_ ? 0 : 40);
    }
    close(fifo);
}
