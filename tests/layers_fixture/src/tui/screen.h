// A header of the toolkit.
