// SPDX-License-Identifier: MIT
// Rows handed from a load running on a thread of its own to the thread that
// wants them, in the order the load delivers them, through a queue of a few
// rows: a save that asks for rows in the order an RLE file decodes them gets
// them without a scratch file. Either side's failure stops both: the
// consumer sees the load's failure after the rows that came before it, and a
// consumer that goes away (a failed save) makes the next push fail, which
// ends the load.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "Messages.h"

namespace tgahost {

class RowStream {
 public:
  using Producer = std::function<Status(RowStream&)>;

  // Room for `rows` rows of `rowBytes` bytes (at least four).
  RowStream(std::size_t rowBytes, int rows);
  // Stops the producer if it is still running and waits for its thread.
  ~RowStream();
  RowStream(const RowStream&) = delete;
  RowStream& operator=(const RowStream&) = delete;

  // Runs producer on a thread of its own; false when no thread can be had
  // (nothing runs then).
  bool start(Producer producer);

  // Producer side: copies one row into the queue, waiting while it is full.
  // False once the consumer has gone: the producer should stop.
  bool push(const std::uint8_t* row);

  // Consumer side: true with the next row, valid until the next call; false
  // after the last row, with the producer's failure (ok if it had none).
  bool next(const std::uint8_t*& row, Status& failure);

 private:
  void stop();

  const std::size_t rowBytes_;
  const int capacity_;
  std::vector<std::uint8_t> slots_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int head_ = 0;       // the oldest row in the queue
  int count_ = 0;      // rows in the queue, the one the consumer holds included
  bool holding_ = false;
  bool producerWaiting_ = false;
  bool consumerWaiting_ = false;
  bool finished_ = false;
  bool stopping_ = false;
  Status result_;
  std::thread thread_;
};

}  // namespace tgahost
