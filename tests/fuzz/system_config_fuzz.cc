// The settings file read through SystemConfig::Init from any bytes, sealed
// ticket secrets included: reading, answering and writing the settings back
// stay free of sanitizer reports.
//
// The seeds of this target were sealed under the fixed key below, kept where
// the settings look for their key, so that the fuzzer starts from secrets
// that open.

#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/memory/scoped_refptr.h"
#include "core/common/systemconfig/secret_sealer.h"
#include "core/common/systemconfig/system_config.h"
#include "core/common/ticket.h"

namespace {

using im::common::SecretKeyStore;
using im::common::SystemConfig;

constexpr uint32_t kAppId = 1400000042;

// What the getters answered, kept so that no call is optimised away.
volatile size_t g_sink;

bool WriteFile(const std::string& path, const void* data, size_t size) {
  const int fd =
      open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0)
    return false;
  const bool ok = write(fd, data, size) == static_cast<ssize_t>(size);
  close(fd);
  return ok;
}

// A private folder for the run, with the key the seeds were sealed under.
const std::string& Folder() {
  static const std::string* folder = [] {
    char pattern[] = "/tmp/jov_settings_fuzz_XXXXXX";
    if (!mkdtemp(pattern))
      abort();
    auto* dir = new std::string(pattern);
    const std::string keys = *dir + "/keys";
    if (mkdir(keys.c_str(), 0700) != 0)
      abort();
    std::string key(SecretKeyStore::kKeyBytes, 0);
    for (size_t i = 0; i < key.size(); ++i)
      key[i] = static_cast<char>(0x40 + i);
    if (!WriteFile(keys + "/" + SecretKeyStore::kKeyFileName, key.data(),
                   key.size())) {
      abort();
    }
    SystemConfig::GetInstance()->SetKeyStoreDirForTesting(keys);
    return dir;
  }();
  return *folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& dir = Folder();
  SystemConfig* config = SystemConfig::GetInstance();
  const std::string path =
      dir + "/" + SystemConfig::kFileNamePrefix + std::to_string(kAppId);
  if (!WriteFile(path, data, size))
    abort();
  config->Init(kAppId, dir, false);

  size_t sink = 0;
  if (scoped_refptr<im::common::Ticket> ticket = config->GetLoginUserTicket())
    sink += ticket->a2.size() + ticket->d2.size() + ticket->d2_key.size();
  if (scoped_refptr<im::common::Ticket> ticket = config->GetTicket("alice"))
    sink += ticket->user_id.size();
  sink += config->GetPublicIPList("wifi").push_list.size();
  sink += config->GetServerConfigJson().size();
  sink += config->GetServerPublicKey().size();
  // What a save would write, secrets sealed again.
  sink += config->BuildFileValueForTesting().is_dict();
  config->Uninit();
  g_sink = g_sink + sink;
  return 0;
}
