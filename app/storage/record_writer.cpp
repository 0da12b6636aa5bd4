#include "app/storage/record_writer.h"

namespace orvello {

RecordWriter::RecordWriter(const std::filesystem::path& store)
    : database_(std::make_shared<HomeDatabase>(store)), thread_(std::in_place, 1), worker_(thread_->get_executor()) {}

RecordWriter::RecordWriter(const std::filesystem::path& store, brindle::Executor worker)
    : database_(std::make_shared<HomeDatabase>(store)), worker_(std::move(worker)) {}

RecordWriter::~RecordWriter() {
    // Queued jobs finish (their awaiters are resumed through their own
    // executors); nothing new is accepted once the writer is gone.
    if (thread_) thread_->join();
}

}  // namespace orvello
