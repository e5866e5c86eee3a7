// A FIFO whose other end a thread works slowly, for runs whose reading or writing must last
// as long as a test needs.
#ifndef DOUBLE_THRESHOLD_TESTS_PACED_FIFO_H
#define DOUBLE_THRESHOLD_TESTS_PACED_FIFO_H

#include <atomic>
#include <string>
#include <thread>

// Sleeps for ms milliseconds.
void pause_ms(int ms);

// A FIFO made at path whose other end a thread works a megabyte every 40 ms, holding the last
// megabyte back until let go: fed with bytes (a read that lasts as long as the test needs), or
// drained (a write that does). The thread gives up when the program never opens the FIFO or
// goes; it is joined at the end.
class paced_fifo {
   public:
    paced_fifo(const std::string &path, bool feed, const std::string &bytes = "");
    paced_fifo(const paced_fifo &) = delete;
    paced_fifo &operator=(const paced_fifo &) = delete;
    ~paced_fifo();
    // Lets the rest go at once.
    void let_go();

   private:
    void wait_while(bool held) const;
    void feed_all(const std::string &bytes);
    void drain_all();

    std::string path_;
    std::atomic<bool> released_{false};
    std::atomic<bool> abandoned_{false};
    std::thread thread_;
};

#endif
