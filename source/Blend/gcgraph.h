#pragma once

// The max-flow graph of the graph-cut seam finder: OpenCV's Boykov-Kolmogorov graph (the one of
// its grab-cut), used under the name GCGraph. Edges are added in pairs (an edge and its reverse at
// adjacent indices); inSourceSegment tells a vertex's side of the minimum cut after maxFlow. Its
// checks are OpenCV's own, raised under OpenCV's function names ("addEdges", "addTermWeights",
// "inSourceSegment", "maxFlow"). maxFlow needs at least one vertex and one edge.

#include <opencv2/core.hpp>

#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include <opencv2/imgproc/detail/gcgraph.hpp>

template <class TWeight> using GCGraph = cv::detail::GCGraph<TWeight>;
