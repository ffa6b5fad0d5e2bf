#include "core/common/bigdatachannel/big_data_channel.h"

#include <utility>

#include "core/common/util/feature_not_available.h"

namespace im {
namespace common {

// static
BigDataChannel* BigDataChannel::GetInstance() {
  static imbase::NoDestructor<BigDataChannel> instance;
  return instance.get();
}

BigDataChannel::BigDataChannel() = default;

BigDataChannel::~BigDataChannel() = default;

void BigDataChannel::Init() {}

void BigDataChannel::Uninit() {}

void BigDataChannel::GetDownloadUrl(const DownloadParam& param,
                                    ResultCallback callback) {
  AnswerFeatureNotAvailable(std::move(callback));
}

void BigDataChannel::DownloadFile(const DownloadParam& param,
                                  ProgressCallback progress,
                                  ResultCallback callback) {
  AnswerFeatureNotAvailable(std::move(callback));
}

}  // namespace common
}  // namespace im
