#pragma once
// Base of both media graphs. (Skeleton: the media layer fills this in.)

#include <cstdint>

class CGraph {
 public:
  CGraph() = default;
  virtual ~CGraph();
  CGraph(const CGraph&) = delete;
  CGraph& operator=(const CGraph&) = delete;

  int CreateGraphBuilder();
  int Run();
  int Stop();
  int GetState();
  int ReleaseGraph();
};
