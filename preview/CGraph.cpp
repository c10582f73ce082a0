#include "preview/CGraph.h"

CGraph::~CGraph() { ReleaseGraph(); }
int CGraph::CreateGraphBuilder() { return 0; }
int CGraph::Run() { return 0; }
int CGraph::Stop() { return 0; }
int CGraph::GetState() { return 0; }
int CGraph::ReleaseGraph() { return 1; }
