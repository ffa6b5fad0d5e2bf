#ifndef BENCH_CURL_BASELINE_H_
#define BENCH_CURL_BASELINE_H_

// The libcurl baseline of the transfer benchmarks: the easy interface on the
// benchmark's thread, one handle reused for every transfer, bodies written to
// a file with fwrite.

#include <curl/curl.h>
#include <stdio.h>

#include <string>

namespace jov_bench {

// libcurl's write callback: appends to the FILE* set as CURLOPT_WRITEDATA.
inline size_t CurlWriteToFile(char* data,
                              size_t size,
                              size_t count,
                              void* file) {
  return fwrite(data, size, count, static_cast<FILE*>(file));
}

// An easy handle that GETs |url| directly (no proxy from the environment)
// into the file handed to CurlGetToFile.
inline CURL* NewCurlGetToFile(const std::string& url) {
  CURL* easy = curl_easy_init();
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CurlWriteToFile);
  return easy;
}

enum class CurlFileResult { kOk, kCannotOpenFile, kFailed };

// One GET with |easy| (from NewCurlGetToFile), its body written to a new
// file at |path|; kOk for a transfer answered with 200.
inline CurlFileResult CurlGetToFile(CURL* easy, const std::string& path) {
  FILE* file = fopen(path.c_str(), "wb");
  if (!file)
    return CurlFileResult::kCannotOpenFile;
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, file);
  const CURLcode result = curl_easy_perform(easy);
  fclose(file);
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  return result == CURLE_OK && status == 200 ? CurlFileResult::kOk
                                             : CurlFileResult::kFailed;
}

}  // namespace jov_bench

#endif  // BENCH_CURL_BASELINE_H_
