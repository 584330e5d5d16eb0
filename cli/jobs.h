// Planning the jobs of a picture command: which output each input goes to, and how many run at
// once.
#pragma once

#include <cstddef>
#include <vector>

#include "cli/pictures.h"

// One job per input: with one input OUT is the file to write unless it is a folder; with several
// it is a folder (made when missing) that receives NAME.png or NAME.svg for each. Every output is
// checked before any work begins; returns 0, or the exit status after reporting a problem.
int PlanJobs(const PictureOptions& options, Format format, std::vector<Job>* jobs);

// The threads one piece of work of the command may use at once: one per processor the process
// may run on (bounded by GBR_JOBS, see pelxWorkers), and at most --jobs. Work inside other work
// takes its helpers from the process's one count (pelxShareWork), so that files and their bands
// together stay within this.
size_t Workers(const PictureOptions& options);

// How many files to work on at once: one per worker, but no more bitmaps at a time than half
// the memory holds, so that a large --width on many files fails no job for want of memory.
size_t ParallelJobs(const PictureOptions& options, Format format);
