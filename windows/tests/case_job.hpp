#pragma once
// A job that ends every process a test case started when the case ends
// (its handle closes with it, the job kills what is left in it).

#include <windows.h>

class Job {
 public:
  Job() {
    job_ = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }
  ~Job() { CloseHandle(job_); }
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;
  HANDLE get() const { return job_; }

 private:
  HANDLE job_ = nullptr;
};
