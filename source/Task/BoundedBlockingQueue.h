#pragma once

// A first-in first-out queue of bounded capacity between the threads of a render. Producers wait
// while it is full, its consumer while it is empty. A closed queue takes nothing more and hands
// nothing out, even items still in it: a producer that ends normally lets the queue drain before
// closing it, a thread that stops early closes its input queue so that its producers stop too.

#include <condition_variable>
#include <deque>
#include <mutex>

template <typename T> class BoundedBlockingQueue
{
public:
    BoundedBlockingQueue() = default;
    BoundedBlockingQueue(const BoundedBlockingQueue&) = delete;
    BoundedBlockingQueue& operator=(const BoundedBlockingQueue&) = delete;

    void setCapacity(int capacity)
    {
        std::lock_guard<std::mutex> lock(mutex);
        this->capacity = capacity;
    }

    // Stores a copy, waiting while the queue is full. False, with nothing stored, once the queue
    // is closed.
    bool push(const T& item)
    {
        std::unique_lock<std::mutex> lock(mutex);
        waitFor(notFull, lock, producersWaiting,
                [this] { return closed || static_cast<int>(items.size()) < capacity; });
        if (closed)
            return false;
        items.push_front(item);
        notEmpty.notify_one();
        return true;
    }

    // Hands out the oldest item, waiting while the queue is empty and open. False, with the empty
    // value, once the queue is closed.
    bool pop(T& item)
    {
        std::unique_lock<std::mutex> lock(mutex);
        waitFor(notEmpty, lock, consumersWaiting, [this] { return closed || !items.empty(); });
        if (closed)
        {
            item = T();
            return false;
        }
        item = items.back();
        items.pop_back();
        notFull.notify_one();
        return true;
    }

    // Wakes every waiting producer and consumer; their calls fail.
    void close()
    {
        std::lock_guard<std::mutex> lock(mutex);
        closed = true;
        notEmpty.notify_all();
        notFull.notify_all();
    }

    // Drops every item and reopens the queue.
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex);
        items.clear();
        closed = false;
        notFull.notify_all();
    }

    int size() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<int>(items.size());
    }

    bool isClosed() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return closed;
    }

    // The threads waiting in push (the queue full) and in pop (the queue empty).
    int waitingProducers() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return producersWaiting;
    }
    int waitingConsumers() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return consumersWaiting;
    }

private:
    template <typename Ready>
    static void waitFor(std::condition_variable& condition, std::unique_lock<std::mutex>& lock, int& waiting,
                        Ready ready)
    {
        if (ready())
            return;
        waiting++;
        condition.wait(lock, ready);
        waiting--;
    }

    mutable std::mutex mutex;
    std::condition_variable notEmpty;
    std::condition_variable notFull;
    std::deque<T> items; // new items at the front, the oldest at the back
    int capacity = 16;
    bool closed = false;
    int producersWaiting = 0;
    int consumersWaiting = 0;
};
