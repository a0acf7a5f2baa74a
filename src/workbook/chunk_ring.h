#pragma once
// Blocks of bytes handed from one thread (the producer) to another (the
// consumer) through a fixed set of buffers: memory stays at count × capacity
// however far the consumer falls behind, the producer waiting for a free
// buffer instead.
//
// | side     | call           | does                                                   |
// |----------|----------------|--------------------------------------------------------|
// | producer | acquire()      | an empty buffer (waits for one); null once stopped     |
// | producer | submit(chunk)  | queues a filled buffer for the consumer                |
// | producer | close()        | no more buffers follow                                 |
// | consumer | next()         | the next filled buffer in order (waits); null after    |
// |          |                | close once all are taken, or once stopped              |
// | consumer | release(chunk) | gives a buffer back to the producer                    |
// | either   | stop()         | ends the exchange: acquire and next return null        |
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace vornicle::workbook {

struct Chunk {
    explicit Chunk(size_t capacity) : data(new char[capacity]), capacity(capacity) {}
    std::unique_ptr<char[]> data;
    size_t capacity;
    size_t size = 0;
};

class ChunkRing {
public:
    ChunkRing(size_t count, size_t capacity)
    {
        for (size_t i = 0; i < count; ++i) {
            all_.push_back(std::make_unique<Chunk>(capacity));
            free_.push_back(all_.back().get());
        }
    }

    Chunk* acquire()
    {
        std::unique_lock lock(mutex_);
        freed_.wait(lock, [&] { return stopped_ || !free_.empty(); });
        if (stopped_)
            return nullptr;
        Chunk* c = free_.front();
        free_.pop_front();
        c->size = 0;
        return c;
    }

    void submit(Chunk* chunk)
    {
        {
            std::lock_guard lock(mutex_);
            filled_.push_back(chunk);
        }
        queued_.notify_one();
    }

    void close()
    {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        queued_.notify_one();
    }

    Chunk* next()
    {
        std::unique_lock lock(mutex_);
        queued_.wait(lock, [&] { return stopped_ || closed_ || !filled_.empty(); });
        if (stopped_ || filled_.empty())
            return nullptr;
        Chunk* c = filled_.front();
        filled_.pop_front();
        return c;
    }

    void release(Chunk* chunk)
    {
        {
            std::lock_guard lock(mutex_);
            free_.push_back(chunk);
        }
        freed_.notify_one();
    }

    void stop()
    {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        freed_.notify_all();
        queued_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable freed_;
    std::condition_variable queued_;
    std::vector<std::unique_ptr<Chunk>> all_;
    std::deque<Chunk*> free_;
    std::deque<Chunk*> filled_;
    bool closed_ = false;
    bool stopped_ = false;
};

}  // namespace vornicle::workbook
