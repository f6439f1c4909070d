#include "engine/rpc/JobStreamServer.h"

#include <cstring>
#include <memory>

#include "driver/shared/Records.h"
#include "engine/job/EngineJob.h"
#include "engine/job/JobResult.h"
#include "platform/win/Handle.h"

namespace engine::rpc_server {

void* JobCreate(const std::vector<uint8_t>& settings, uint32_t length) {
  if (length != sizeof(JobSettings) || settings.size() != sizeof(JobSettings))
    return nullptr;
  auto block = std::make_unique<JobSettings>();
  std::memcpy(block.get(), settings.data(), sizeof(JobSettings));
  return EngineJob::Create(*block).release();
}

long JobClose(void* object) {
  if (auto* job = static_cast<EngineJob*>(object)) {
    job->Finish();
    delete job;
  }
  return 1;
}

void JobRundown(void* object) {
  JobClose(object);
}

long JobStartPage(void* object,
                  const std::vector<uint8_t>& record,
                  uint32_t length,
                  HANDLE section) {
  auto* job = static_cast<EngineJob*>(object);
  if (!job || length != sizeof(PageRecord) || record.size() != sizeof(PageRecord)) {
    if (section)
      CloseHandle(section);
    return 0;
  }
  PageRecord page;
  std::memcpy(&page, record.data(), sizeof(page));
  return job->StartPage(page, section) ? 1 : 0;
}

long JobEndPage(void* object) {
  auto* job = static_cast<EngineJob*>(object);
  return job && job->EndPage() ? 1 : 0;
}

long JobAddStripe(void* object, int32_t bytes) {
  auto* job = static_cast<EngineJob*>(object);
  // A negative band size is no band; the job decides about the rest.
  if (!job || bytes < 0)
    return 0;
  return job->AddStripe(static_cast<DWORD>(bytes)) ? 1 : 0;
}

long JobReportResult(void* object, const std::vector<uint8_t>& bytes, uint32_t length) {
  auto* job = static_cast<EngineJob*>(object);
  if (!job || length != sizeof(DWORD) || bytes.size() != sizeof(DWORD))
    return 0;
  DWORD code = 0;
  std::memcpy(&code, bytes.data(), sizeof(code));
  job->ReportResult(code);
  return 1;
}

}  // namespace engine::rpc_server
