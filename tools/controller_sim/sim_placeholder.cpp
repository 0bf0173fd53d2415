// Replaced by the simulated controller's sources.
