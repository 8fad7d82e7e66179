"""Helpers for Zentavo's end-to-end tests: the real program under Xvfb."""
