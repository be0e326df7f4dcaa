/*
 * Picks the backend of each new session: the installed factory, or libav's when none is set. One
 * mutex guards the factory, and a replacement affects only later creations.
 */
#include "platform/video_codec/compression_session.h"

#include <mutex>

namespace video_codec {

namespace {
std::mutex& FactoryMutex() {
  static std::mutex m;
  return m;
}
CompressionSessionFactory& Factory() {
  static CompressionSessionFactory f;
  return f;
}
}  // namespace

void SetCompressionSessionFactory(CompressionSessionFactory factory) {
  std::lock_guard<std::mutex> lock(FactoryMutex());
  Factory() = std::move(factory);
}

OSStatus CompressionSessionCreate(const CompressionSessionParams& params,
                                  CompressionOutputCallback callback,
                                  std::unique_ptr<CompressionSession>* session) {
  CompressionSessionFactory factory;
  {
    std::lock_guard<std::mutex> lock(FactoryMutex());
    // Copied under the lock and called outside it, so a factory may itself call
    // SetCompressionSessionFactory without deadlock.
    factory = Factory();
  }
  if (factory) return factory(params, std::move(callback), session);
  return CreateLibavCompressionSession(params, std::move(callback), session);
}

}  // namespace video_codec
